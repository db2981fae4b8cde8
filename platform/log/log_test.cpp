/*
 * Pins the exact text of log lines. The formatter is tested directly, printing through captured
 * standard error, and the fatal calls in child processes whose exit status and output are checked.
 * The time varies, so the stamp is matched by pattern or skipped.
 */
#include "platform/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace platform::log {
namespace {

using testing::EndsWith;

constexpr const char* kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST(Log, LineIsStampedWithLocalDateAndTime) {
  const std::string line = Line("failed to listen: boom");
  EXPECT_TRUE(
      std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} failed to listen: boom\n)")))
      << line;
}

TEST(Log, AMessageStaysOneLineWithoutControlBytes) {
  struct Case {
    const char* name;
    std::string message;
    std::string written;
  };
  // Expected texts are mostly raw strings, so \n there is a backslash and a letter. The NUL case
  // passes a length of 4, since a plain literal would stop at the NUL. The C1 literal is split
  // because the letter b would otherwise be read as another hex digit of \x85. The bytes ED A0 80
  // would encode a surrogate, which UTF-8 forbids, so each is escaped alone.
  const Case cases[] = {
      {"a forged line after a line feed", "date: 2026-01-01\n2027/01/04 12:00:00 FORGED",
       R"(date: 2026-01-01\n2027/01/04 12:00:00 FORGED)"},
      {"carriage return and tab", "a\rb\tc", R"(a\rb\tc)"},
      {"a terminal's escape sequence", "\x1b[31mred", R"(\x1B[31mred)"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), R"(a\x00b\x7F)"},
      {"C1 controls (next line, CSI)",
       "a\xc2\x85"
       "b\xc2\x9b",
       R"(a\xC2\x85b\xC2\x9B)"},
      {"bytes that are no UTF-8", "\xff\xc3(\xed\xa0\x80", R"(\xFF\xC3(\xED\xA0\x80)"},
      {"valid UTF-8 as it is", "привет, €, 😀, \xc2\xa0", "привет, €, 😀, \xc2\xa0"},
      {"a backslash as it is", R"(C:\n)", R"(C:\n)"},
      {"a final line feed ends the line", "done\n", "done"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = Line(c.message);
    // The stamp is 20 characters; a shorter line would make substr(20) below throw.
    ASSERT_GE(line.size(), 20u);
    EXPECT_TRUE(std::regex_match(line.substr(0, 20), std::regex(kStamp))) << line;
    EXPECT_EQ(line.substr(20), c.written + "\n");
  }
}

TEST(Log, PrintWritesOneLineToStandardError) {
  // The capture redirects descriptor 2 itself, so it also sees output that bypasses stdio.
  testing::internal::CaptureStderr();
  Print("hello");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n)"))) << out;
}

TEST(Log, FatalExitsWithStatusOne) {
  // A plain string is a pattern to be found anywhere in the child's output; the matcher below ties
  // the text to the end.
  EXPECT_EXIT(Fatal("bad config"), testing::ExitedWithCode(1), "bad config");
  EXPECT_EXIT(Fatal("bad\nconfig"), testing::ExitedWithCode(1),
              EndsWith(R"( bad\nconfig)"
                       "\n"));
}

// The report ends in a carriage return, which comes out as an escape before the line feed that the
// logger adds.
TEST(Log, AReportKeepsItsLineFeedsOnly) {
  EXPECT_EXIT(FatalReport("2 errors:\n\n* one \x1b[31m\n* two\r"), testing::ExitedWithCode(1),
              EndsWith(" 2 errors:\n\n* one \\x1B[31m\n* two\\r\n"));
}

}  // namespace
}  // namespace platform::log
