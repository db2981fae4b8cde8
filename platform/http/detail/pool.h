#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::http::detail {

// Threads for tasks that may run long. A task goes to the thread that went
// idle last, else to a new thread up to the bound; a thread idle for
// `idleTime` ends.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  WorkerPool(unsigned maxThreads, std::chrono::milliseconds idleTime);
  // Waits for the running tasks, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands `task` to a thread that starts it now, or leaves it untouched and
  // returns false when every thread is busy and the bound is reached.
  bool TryStart(Task& task);

 private:
  struct Worker {
    std::condition_variable wake;
    Task task;
    std::thread thread;
  };

  void run(Worker* self);
  void retireLocked(Worker* self);
  void reapLocked(std::vector<std::thread>& out);

  const unsigned maxThreads_;
  const std::chrono::milliseconds idleTime_;
  std::mutex mutex_;
  std::vector<Worker*> idle_;  // the last to go idle at the back
  // A worker outlives its thread's last touch of it; ended ones are reused.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> spare_;
  std::vector<std::thread> finished_;
  unsigned threads_ = 0;
  bool stopping_ = false;
  std::condition_variable gone_;
};

}  // namespace platform::http::detail
