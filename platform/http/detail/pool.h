#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::http::detail {

// Threads for tasks that may run long. A task goes to the thread that went
// idle last, else to a new thread up to the bound; a thread idle for
// `idleTime` ends. Tasks that may wait for a thread queue, up to `maxQueued`,
// and a thread that finishes a task takes the oldest of them before it idles.
class ThreadPool {
 public:
  using Task = std::move_only_function<void()>;

  ThreadPool(unsigned maxThreads, std::size_t maxQueued, std::chrono::milliseconds idleTime);
  // Drops the queued tasks, waits for the running ones, then joins every thread.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Hands `task` to a thread that starts it now, or leaves it untouched and
  // returns false when every thread is busy and the bound is reached.
  bool TryStart(Task& task);
  // Like TryStart, but with every thread busy the task queues; false, with
  // the task untouched, only when the queue is full too.
  bool TryStartOrQueue(Task& task);

 private:
  struct Slot {
    std::condition_variable wake;
    Task task;
    std::thread thread;
  };

  bool startLocked(Task& task, std::vector<std::thread>& reaped);
  void run(Slot* self);
  void retireLocked(Slot* self);
  void reapLocked(std::vector<std::thread>& out);

  const unsigned maxThreads_;
  const std::size_t maxQueued_;
  const std::chrono::milliseconds idleTime_;
  std::mutex mutex_;
  std::deque<Task> queued_;
  std::vector<Slot*> idle_;  // the last to go idle at the back
  // A slot outlives its thread's last touch of it; ended ones are reused.
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> spare_;
  std::vector<std::thread> finished_;
  unsigned threads_ = 0;
  bool stopping_ = false;
  std::condition_variable gone_;
};

}  // namespace platform::http::detail
