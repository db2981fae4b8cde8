/*
 * Checks date parsing and both output forms against fixed tables. Parsing is tested for real days
 * and for refused texts with their exact messages; formatting is tested for every month, for the
 * way back through the parser and for its use of the time's own zone.
 */
#include "internal/helpers/datetime.h"

#include <gtest/gtest.h>

namespace helpers {
namespace {

using namespace std::chrono;

TEST(ParseDateTime, AcceptsRealDaysAsMidnightUTC) {
  struct Case {
    const char* input;
    year_month_day date;
  };
  // A leap day, an ordinary day and both ends of the range that four digits can express.
  for (const Case& c : {Case{"2024-02-29", 2024y / February / 29}, Case{"2023-03-05", 2023y / March / 5},
                        Case{"0000-01-01", 0y / January / 1}, Case{"9999-12-31", 9999y / December / 31}}) {
    const auto parsed = ParseDateTime(c.input);
    // Stops the test on a failure, since the lines below read the parsed value.
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().Text();
    EXPECT_EQ(*parsed, platform::Time::Midnight(c.date)) << c.input;
    // Checked apart from the equality above, so that the zone is pinned to UTC explicitly.
    EXPECT_EQ(parsed->offset, seconds(0));
  }
}

TEST(ParseDateTime, RejectsEverythingElseNamingTheInput) {
  struct Case {
    const char* input;
    const char* error;
  };
  // The first four have the right shape and fail as calendar dates; the others fail on shape.
  // "+023-03-05" has the right length and dashes, so the digit check alone refuses it.
  for (const Case& c : {
           Case{"2023-02-29", "parsing time \"2023-02-29\": day out of range"},
           Case{"2023-13-01", "parsing time \"2023-13-01\": month out of range"},
           Case{"2023-00-10", "parsing time \"2023-00-10\": month out of range"},
           Case{"2023-04-31", "parsing time \"2023-04-31\": day out of range"},
           Case{"2023-3-5", "parsing time \"2023-3-5\": want a date as YYYY-MM-DD"},
           Case{"2023-03-05T10:00:00", "parsing time \"2023-03-05T10:00:00\": want a date as YYYY-MM-DD"},
           Case{" 2023-03-05", "parsing time \" 2023-03-05\": want a date as YYYY-MM-DD"},
           Case{"2023/03/05", "parsing time \"2023/03/05\": want a date as YYYY-MM-DD"},
           Case{"+023-03-05", "parsing time \"+023-03-05\": want a date as YYYY-MM-DD"},
           Case{"", "parsing time \"\": want a date as YYYY-MM-DD"},
       }) {
    const auto parsed = ParseDateTime(c.input);
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_EQ(parsed.error().Text(), c.error);
  }
}

TEST(FormatDate, DisplayAndFormTexts) {
  struct Case {
    year_month_day date;
    const char* display;
    const char* form;
  };
  // The single-digit days tell the forms apart: 5 March is "5" on display but "05" in a form. Year
  // 999 checks the padding to four digits in both.
  for (const Case& c : {Case{2023y / January / 1, "1 января 2023", "2023-01-01"},
                        Case{2023y / March / 5, "5 марта 2023", "2023-03-05"},
                        Case{2021y / May / 9, "9 мая 2021", "2021-05-09"},
                        Case{2022y / December / 31, "31 декабря 2022", "2022-12-31"},
                        Case{999y / February / 14, "14 февраля 0999", "0999-02-14"}}) {
    const auto t = platform::Time::Midnight(c.date);
    EXPECT_EQ(FormatDateStr(t), c.display);
    EXPECT_EQ(FormatDateForm(t), c.form);
    // The form text must parse back to the same time, which holds because these are midnights in
    // UTC.
    EXPECT_EQ(*ParseDateTime(FormatDateForm(t)), t);
  }
  // Spelled out again rather than taken from the code under test, so that a misspelt or misplaced
  // name there shows up.
  const char* months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                          "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  // Months count from 1 and the array from 0. The year and day stay fixed, so only the month's
  // name varies.
  for (unsigned m = 1; m <= 12; ++m) {
    EXPECT_EQ(FormatDateStr(platform::Time::Midnight(2020y / month(m) / 10)),
              "10 " + std::string(months[m - 1]) + " 2020");
  }
}

TEST(FormatDate, UsesTheZoneOfTheTimePoint) {
  // 23:30 on 4 March at UTC+3; in UTC it is already 20:30, elsewhere it may be the 5th.
  const platform::Time t{platform::Time::Instant(sys_days(2023y / March / 4) + 20h + 30min), hours(3)};
  // The instant is 20:30 UTC. Three hours on it is 23:30, still the 4th.
  EXPECT_EQ(FormatDateStr(t), "4 марта 2023");
  EXPECT_EQ(FormatDateForm(t), "2023-03-04");
  // The same instant with four hours added is 00:30 on the 5th, so the date must change although
  // the instant doesn't.
  const platform::Time east{t.instant, hours(4)};
  EXPECT_EQ(FormatDateStr(east), "5 марта 2023");
}

}  // namespace
}  // namespace helpers
