/*
 * Runs tasks on threads that are started on demand, up to a maximum, and that end after idling for
 * a set time. A new task goes to an idle thread, else to a new one, else, if the caller allows it,
 * into a bounded queue that threads empty before they idle. One mutex guards the shared state;
 * tasks run and threads are joined outside it.
 */
#include "platform/http/detail/pool.h"

#include <algorithm>

namespace platform::http::detail {

ThreadPool::ThreadPool(unsigned maxThreads, std::size_t maxQueued, std::chrono::milliseconds idleTime)
    : maxThreads_(std::max(1u, maxThreads)), maxQueued_(maxQueued), idleTime_(idleTime) {}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> done;
  // Declared outside the block, so unstarted tasks are destroyed after the lock is released.
  std::deque<Task> dropped;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queued_);
    for (Slot* slot : idle_) slot->wake.notify_one();
    // Waits for running tasks to finish, as they are not interrupted.
    gone_.wait(lock, [&] { return threads_ == 0; });
    reapLocked(done);
  }
  for (std::thread& thread : done) thread.join();
}

bool ThreadPool::TryStart(Task& task) {
  std::vector<std::thread> done;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    started = startLocked(task, done);
  }
  for (std::thread& thread : done) thread.join();
  return started;
}

bool ThreadPool::TryStartOrQueue(Task& task) {
  std::vector<std::thread> done;
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    taken = startLocked(task, done);
    if (!taken && !stopping_ && queued_.size() < maxQueued_) {
      // The task is moved from only when taken; on false the caller still has it.
      queued_.push_back(std::move(task));
      taken = true;
    }
  }
  for (std::thread& thread : done) thread.join();
  return taken;
}

bool ThreadPool::startLocked(Task& task, std::vector<std::thread>& reaped) {
  reapLocked(reaped);
  if (stopping_) return false;
  if (!idle_.empty()) {
    // The latest idle thread goes first, so the others can time out.
    Slot* slot = idle_.back();
    idle_.pop_back();
    slot->task = std::move(task);
    slot->wake.notify_one();
    return true;
  }
  if (threads_ >= maxThreads_) return false;
  ++threads_;
  Slot* slot = nullptr;
  if (!spare_.empty()) {
    slot = spare_.back();
    spare_.pop_back();
  } else {
    slot = slots_.emplace_back(std::make_unique<Slot>()).get();
  }
  slot->task = std::move(task);
  // The thread starts by taking the lock, so it sees its thread object set.
  slot->thread = std::thread([this, slot] { run(slot); });
  return true;
}

void ThreadPool::run(Slot* self) {
  std::unique_lock lock(mutex_);
  while (self->task) {
    Task task = std::move(self->task);
    self->task = nullptr;
    lock.unlock();
    task();
    // Destroys what the task captured before the lock is taken again.
    task = nullptr;
    lock.lock();
    if (stopping_) break;
    if (!queued_.empty()) {
      self->task = std::move(queued_.front());
      queued_.pop_front();
      continue;
    }
    idle_.push_back(self);
    self->wake.wait_for(lock, idleTime_, [&] { return self->task || stopping_; });
    if (!self->task) {
      // Without a task the slot is still listed, since startLocked unlists it before handing one
      // over.
      idle_.erase(std::ranges::find(idle_, self));
      break;
    }
  }
  retireLocked(self);
}

void ThreadPool::retireLocked(Slot* self) {
  // Whoever locks next joins the thread; the thread touches nothing of ours after this.
  finished_.push_back(std::move(self->thread));
  spare_.push_back(self);
  --threads_;
  gone_.notify_all();
}

void ThreadPool::reapLocked(std::vector<std::thread>& out) {
  for (std::thread& thread : finished_) out.push_back(std::move(thread));
  finished_.clear();
}

}  // namespace platform::http::detail
