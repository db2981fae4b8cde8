#include "platform/http/detail/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace platform::http::detail {
namespace {

using namespace std::chrono_literals;

// Tasks that wait until the test lets them go.
class Gate {
 public:
  ThreadPool::Task Task() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++inside_;
      changed_.notify_all();
      changed_.wait_for(lock, 30s, [&] { return open_; });
      ++done_;
      changed_.notify_all();
    };
  }
  bool WaitFor(const int& count, int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return count >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int inside_ = 0;
  int done_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ThreadPool, GrowsToItsBoundThenQueuesToItsBound) {
  Gate gate;
  {
    ThreadPool pool(3, 2, 10s);
    for (int i = 0; i < 3; ++i) {
      ThreadPool::Task task = gate.Task();
      EXPECT_TRUE(pool.TryStart(task)) << i;
    }
    ASSERT_TRUE(gate.WaitFor(gate.inside_, 3));
    ThreadPool::Task refused = gate.Task();
    EXPECT_FALSE(pool.TryStart(refused)) << "every thread is busy";
    EXPECT_TRUE(refused) << "a refused task is left to its owner";
    for (int i = 0; i < 2; ++i) {
      ThreadPool::Task task = gate.Task();
      EXPECT_TRUE(pool.TryStartOrQueue(task)) << i;
    }
    ThreadPool::Task overflow = gate.Task();
    EXPECT_FALSE(pool.TryStartOrQueue(overflow)) << "the queue is full";
    gate.Open();
    ASSERT_TRUE(gate.WaitFor(gate.done_, 5)) << "queued tasks run once threads are free";
  }
  EXPECT_EQ(gate.done_, 5);
}

TEST(ThreadPool, IdleThreadsEndAndAnIdleOneTakesTheNextTask) {
  // A sanitizer's runtime starts a thread of its own with the first thread
  // made; one made and ended first leaves only the pool's threads to count.
  std::thread([] {}).join();
  const std::size_t before = threadsOfThisProcess();
  ThreadPool pool(4, 0, 200ms);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 4; ++i) {
    ThreadPool::Task task = [&] {
      ++ran;
      std::this_thread::sleep_for(50ms);
    };
    ASSERT_TRUE(pool.TryStart(task));
  }
  while (ran < 4) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(60ms);
  // Idle now: a task goes to one of them rather than to a fifth thread.
  const std::size_t busy = threadsOfThisProcess();
  ThreadPool::Task again = [&] { ++ran; };
  ASSERT_TRUE(pool.TryStart(again));
  while (ran < 5) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(threadsOfThisProcess(), busy);
  // Past their idle time they end.
  for (int i = 0; i < 300 && threadsOfThisProcess() > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threadsOfThisProcess(), before);
}

}  // namespace
}  // namespace platform::http::detail
