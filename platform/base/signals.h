#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

// SIGINT and SIGTERM as a request to stop. Make it first in main, before any
// thread: it blocks both signals in the calling thread, which every thread
// made later inherits, and takes them on a thread of its own. The first one
// wakes Wait; a second one ends the process at once with status 128 plus its
// number, for an operator who will not wait.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until the first signal came; returns its number.
  int Wait();

 private:
  void watch();

  int signalFD_ = -1;
  int stopFD_ = -1;  // wakes the watcher when this object goes
  std::mutex mutex_;
  std::condition_variable came_;
  int first_ = 0;
  std::thread watcher_;
};

}  // namespace platform
