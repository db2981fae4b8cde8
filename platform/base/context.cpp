/*
 * Delivers a cancellation to registered callbacks, running them outside the mutex on the
 * cancelling thread. Cancel sets done_ and OnCancel tests it under the same mutex, so a callback
 * is either stored before the draining ends or run by the registering thread. While callbacks run,
 * runningId_ and runningThread_ tell unregister whether it has to wait.
 */
#include "platform/base/context.h"

namespace platform {

const ErrorKind kCanceled{"canceled"};

Error ErrCanceled() { return Error(kCanceled, "context canceled"); }

std::shared_ptr<Context> Context::New() { return std::make_shared<Context>(); }

std::shared_ptr<Context> Context::Background() {
  static const auto background = std::make_shared<Context>();
  return background;
}

void Context::Cancel() {
  std::unique_lock lock(mutex_);
  if (done_.exchange(true, std::memory_order_acq_rel)) return;
  runningThread_ = std::this_thread::get_id();
  while (!callbacks_.empty()) {
    // The node leaves the map before the lock is dropped, which keeps the callback alive while it
    // runs and out of reach of the erase in unregister.
    auto node = callbacks_.extract(callbacks_.begin());
    runningId_ = node.key();
    // Callbacks run unlocked because they may drop registrations, which takes this mutex.
    lock.unlock();
    node.mapped()();
    lock.lock();
  }
  // Ids start at 1, so 0 matches no registration and satisfies every waiter in unregister.
  runningId_ = 0;
  idle_.notify_all();
}

Context::Registration Context::OnCancel(const std::shared_ptr<Context>& context, Callback callback) {
  {
    std::lock_guard lock(context->mutex_);
    if (!context->Done()) {
      const std::uint64_t id = context->nextId_++;
      context->callbacks_.emplace(id, std::move(callback));
      return Registration(context, id);
    }
  }
  callback();
  return {};
}

void Context::unregister(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  if (callbacks_.erase(id) > 0) return;
  // A callback may drop its own registration; only other threads wait for it.
  if (runningThread_ == std::this_thread::get_id()) return;
  idle_.wait(lock, [&] { return runningId_ != id; });
}

Context::Registration::Registration(Registration&& other) noexcept
    : context_(std::move(other.context_)), id_(other.id_) {
  other.id_ = 0;
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The old callback is dropped, or waited for, before its context and id are overwritten.
    reset();
    context_ = std::move(other.context_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
  if (context_ && id_ != 0) context_->unregister(id_);
  context_.reset();
  id_ = 0;
}

}  // namespace platform
