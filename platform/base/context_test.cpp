/*
 * Exercises cancellation from one thread and from two: callbacks run once, at once on a context
 * already cancelled, and not at all after their registration is gone. The two-threaded case shows
 * that dropping a registration blocks while its callback runs.
 */
#include "platform/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

TEST(Context, CancelRunsEachCallbackOnce) {
  auto context = Context::New();
  int calls = 0;
  auto registration = Context::OnCancel(context, [&] { ++calls; });
  context->Cancel();
  context->Cancel();
  EXPECT_TRUE(context->Done());
  EXPECT_EQ(calls, 1);
}

TEST(Context, RegisteringOnACancelledContextRunsAtOnce) {
  auto context = Context::New();
  context->Cancel();
  bool called = false;
  auto registration = Context::OnCancel(context, [&] { called = true; });
  EXPECT_TRUE(called);
}

TEST(Context, DroppedRegistrationIsNotCalled) {
  auto context = Context::New();
  bool called = false;
  {
    auto registration = Context::OnCancel(context, [&] { called = true; });
  }
  context->Cancel();
  EXPECT_FALSE(called);
}

TEST(Context, DroppingARegistrationWaitsForItsRunningCallback) {
  auto context = Context::New();
  std::atomic<bool> started = false;
  std::atomic<bool> finished = false;
  // The callback sleeps between its two flags, so that the main thread, once it sees the first,
  // drops the registration while the callback is still running.
  auto registration = Context::OnCancel(context, [&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  std::thread canceller([&] { context->Cancel(); });
  while (!started) std::this_thread::yield();
  // Assigning an empty registration resets the old one, which waits in unregister; without that
  // wait, finished would still be false below.
  registration = {};
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(Context, BackgroundIsNeverDone) { EXPECT_FALSE(Context::Background()->Done()); }

}  // namespace
}  // namespace platform
