/*
 * Checks the shape of a stamped line, its way to standard error and the exit of Fatal. The stamp
 * is matched by pattern because the time differs on each run.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace platform::log {
namespace {

TEST(Log, LineIsStampedWithLocalDateAndTime) {
  const std::string line = Line("failed to listen: boom");
  EXPECT_TRUE(
      std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} failed to listen: boom\n)")))
      << line;
}

TEST(Log, PrintWritesOneLineToStandardError) {
  testing::internal::CaptureStderr();
  Print("hello");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n)"))) << out;
}

TEST(Log, FatalExitsWithStatusOne) {
  // The statement runs in a child process, so the test survives its exit; the last argument must
  // match what the child wrote to standard error.
  EXPECT_EXIT(Fatal("bad config"), testing::ExitedWithCode(1), "bad config");
}

}  // namespace
}  // namespace platform::log
