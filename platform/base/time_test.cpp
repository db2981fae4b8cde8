#include "platform/base/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace platform {
namespace {

using namespace std::chrono;

TEST(Time, CivilFieldsFollowTheOwnOffset) {
  // 23:30 on 4 March at UTC+3 is 20:30 UTC the same day; at UTC+5 it would be the 5th.
  const Time t{Time::Instant(sys_days(2023y / March / 4) + 20h + 30min), hours(3)};
  EXPECT_EQ(t.Date(), 2023y / March / 4);
  EXPECT_EQ(t.TimeOfDay().hours(), 23h);
  const Time east{t.instant, hours(5)};
  EXPECT_EQ(east.Date(), 2023y / March / 5);
}

TEST(Time, NowIsInTheProcesssZone) {
  // West of Greenwich and off the hour, so that the sign and the minutes count.
  ::setenv("TZ", "<-0930>9:30", 1);
  ::tzset();
  for (int i = 0; i < 2; ++i) {
    const Time now = Time::Now();
    EXPECT_EQ(now.offset, -(hours(9) + minutes(30)));
    EXPECT_LE(abs(duration_cast<seconds>(now.instant - system_clock::now()).count()), 1);
  }
}

TEST(Time, MidnightAndUnix) {
  const Time t = Time::Midnight(1970y / January / 2);
  EXPECT_EQ(t.Unix(), 86400);
  EXPECT_EQ(Time::FromUnix(86400), t);
}

TEST(Time, RFC3339InTheOwnOffset) {
  const Time::Instant instant = sys_days(2024y / May / 1) + 9h + 30min + 5s + 250ms;
  const std::pair<seconds, const char*> rows[] = {
      {seconds(0), "2024-05-01T09:30:05Z"},
      {hours(3), "2024-05-01T12:30:05+03:00"},
      {-(hours(9) + minutes(30)), "2024-05-01T00:00:05-09:30"},
  };
  for (const auto& [offset, text] : rows) EXPECT_EQ((Time{instant, offset}.RFC3339()), text);
  EXPECT_EQ(Time::FromUnix(0).RFC3339(), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace platform
