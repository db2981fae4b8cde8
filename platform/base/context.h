#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/error.h"

namespace platform {

// Work abandoned because its context was cancelled ("context canceled").
// Recognise it with Is(kCanceled).
extern const ErrorKind kCanceled;
Error ErrCanceled();

// A cancellation signal shared by a request and the work it starts: a
// database statement, a wait for a pooled connection. Safe for many threads.
class Context {
 public:
  using Callback = std::function<void()>;

  // Unregisters its callback when destroyed; if the callback is running on
  // another thread at that moment, waits for it to finish.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    Registration(std::shared_ptr<Context> context, std::uint64_t id)
        : context_(std::move(context)), id_(id) {}
    void reset();

    std::shared_ptr<Context> context_;
    std::uint64_t id_ = 0;
  };

  // A context that can be cancelled with Cancel.
  static std::shared_ptr<Context> New();
  // A context nobody cancels.
  static std::shared_ptr<Context> Background();

  bool Done() const { return done_.load(std::memory_order_acquire); }

  // Marks the context done and runs every registered callback once. Later
  // calls do nothing.
  void Cancel();

  // Calls `callback` once when the context is cancelled, at once (on this
  // thread) when it already is.
  [[nodiscard]] static Registration OnCancel(const std::shared_ptr<Context>& context, Callback callback);

 private:
  void unregister(std::uint64_t id);

  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::map<std::uint64_t, Callback> callbacks_;
  std::uint64_t nextId_ = 1;
  std::uint64_t runningId_ = 0;
  std::thread::id runningThread_;
  std::condition_variable_any idle_;
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace platform
