#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::http::detail {

// Threads for long-running tasks. A task goes to an idle thread (one still
// spinning if there is one, else the one that went idle last), else to a
// new thread up to the bound; beyond it tasks wait in order. A few idle
// threads spin briefly before they sleep; a thread idle for `idleTime` ends.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  WorkerPool(unsigned maxThreads, std::chrono::milliseconds idleTime);
  // Runs what is queued, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Task task);
  // Hands `task` to a thread that starts it now, or leaves it untouched and
  // returns false when every thread is busy and the bound is reached.
  bool TryStart(Task& task);

 private:
  // A thread's hand-over point. `signaled` is set once a task (or the
  // request to end) is there; `sleeping` tells the giver to notify.
  struct Worker {
    std::atomic<bool> signaled{false};
    std::atomic<bool> spinning{false};
    std::atomic<bool> sleeping{false};
    std::mutex mutex;
    std::condition_variable wake;
    Task task;  // empty when woken to end
    std::thread thread;
  };

  static void signal(Worker* worker);

  bool hand(Task& task, bool queueWhenFull);

  void run(Worker* self);
  bool wait(Worker* self);
  void retireLocked(Worker* self);
  void reapLocked(std::vector<std::thread>& out);

  const unsigned maxThreads_;
  const std::chrono::milliseconds idleTime_;
  const int maxSpinners_;
  std::atomic<int> spinners_{0};
  std::mutex mutex_;
  std::deque<Task> queue_;
  std::vector<Worker*> idle_;  // the last to go idle at the back
  // Never freed before the pool: a giver may still touch a worker that has
  // just taken its task. Ended threads leave theirs here for new threads.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> spare_;
  std::vector<std::thread> finished_;
  unsigned threads_ = 0;
  bool stopping_ = false;
  std::condition_variable gone_;
};

}  // namespace platform::http::detail
