#include "platform/http/detail/pool.h"

#include <algorithm>

namespace platform::http::detail {

namespace {

// Under load the next task comes within microseconds; catching it while
// spinning saves a sleep and the giver a wake-up call. A quarter of the
// cores at most spin, so that the I/O threads keep theirs.
constexpr int kSpins = 4000;
constexpr std::size_t kSpinnerSearch = 8;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

WorkerPool::WorkerPool(unsigned maxThreads, std::chrono::milliseconds idleTime)
    : maxThreads_(std::max(1u, maxThreads)),
      idleTime_(idleTime),
      maxSpinners_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 4))) {}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> done;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (Worker* worker : idle_) signal(worker);
    idle_.clear();
    gone_.wait(lock, [&] { return threads_ == 0; });
    reapLocked(done);
  }
  for (std::thread& thread : done) thread.join();
}

void WorkerPool::Submit(Task task) { (void)hand(task, true); }

bool WorkerPool::TryStart(Task& task) { return hand(task, false); }

bool WorkerPool::hand(Task& task, bool queueWhenFull) {
  Worker* woken = nullptr;
  bool started = true;
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto chosen = idle_.end() - 1;
      for (std::size_t i = 0; i < kSpinnerSearch && i < idle_.size(); ++i) {
        if (idle_[idle_.size() - 1 - i]->spinning.load(std::memory_order_relaxed)) {
          chosen = idle_.end() - 1 - static_cast<std::ptrdiff_t>(i);
          break;
        }
      }
      woken = *chosen;
      idle_.erase(chosen);
      woken->task = std::move(task);
    } else if (threads_ < maxThreads_) {
      ++threads_;
      Worker* raw = nullptr;
      if (!spare_.empty()) {
        raw = spare_.back();
        spare_.pop_back();
        raw->signaled = false;
      } else {
        raw = workers_.emplace_back(std::make_unique<Worker>()).get();
      }
      raw->task = std::move(task);
      raw->thread = std::thread([this, raw] { run(raw); });
    } else if (queueWhenFull) {
      queue_.push_back(std::move(task));
    } else {
      started = false;
    }
    reapLocked(done);
  }
  if (woken) signal(woken);
  for (std::thread& thread : done) thread.join();
  return started;
}

void WorkerPool::run(Worker* self) {
  {
    // The creator sets the thread object under the lock; wait for it.
    std::lock_guard lock(mutex_);
  }
  for (;;) {
    self->task();
    self->task = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        self->task = std::move(queue_.front());
        queue_.pop_front();
        continue;
      }
      if (stopping_) return retireLocked(self);
      idle_.push_back(self);
    }
    if (!wait(self)) return;
  }
}

void WorkerPool::signal(Worker* worker) {
  worker->signaled.store(true);
  if (worker->sleeping.load()) {
    // Taking the lock orders this after the sleeper's check of `signaled`.
    { std::lock_guard lock(worker->mutex); }
    worker->wake.notify_one();
  }
}

// Waits for a task; false when the thread has ended.
bool WorkerPool::wait(Worker* self) {
  if (spinners_.fetch_add(1) < maxSpinners_) {
    self->spinning.store(true, std::memory_order_relaxed);
    for (int i = 0; i < kSpins && !self->signaled.load(std::memory_order_acquire); ++i) relax();
    self->spinning.store(false, std::memory_order_relaxed);
  }
  spinners_.fetch_sub(1);
  if (!self->signaled.load()) {
    std::unique_lock lock(self->mutex);
    self->sleeping.store(true);
    self->wake.wait_for(lock, idleTime_, [&] { return self->signaled.load(); });
    self->sleeping.store(false);
  }
  if (!self->signaled.load()) {
    std::unique_lock lock(mutex_);
    if (const auto it = std::ranges::find(idle_, self); it != idle_.end()) {
      idle_.erase(it);
      retireLocked(self);
      return false;
    }
    // Picked just as the wait ran out: the hand-over is on its way.
    lock.unlock();
    std::unique_lock own(self->mutex);
    self->sleeping.store(true);
    self->wake.wait(own, [&] { return self->signaled.load(); });
    self->sleeping.store(false);
  }
  self->signaled.store(false);
  if (self->task) return true;
  std::lock_guard lock(mutex_);
  retireLocked(self);
  return false;
}

void WorkerPool::retireLocked(Worker* self) {
  // Whoever locks next joins the thread; the thread touches nothing of ours after this.
  finished_.push_back(std::move(self->thread));
  spare_.push_back(self);
  --threads_;
  gone_.notify_all();
}

void WorkerPool::reapLocked(std::vector<std::thread>& out) {
  for (std::thread& thread : finished_) out.push_back(std::move(thread));
  finished_.clear();
}

}  // namespace platform::http::detail
