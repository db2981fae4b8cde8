/*
 * Converts between Time and timestamp text such as "2024-03-05 14:07:09.250000+00". The parser
 * eats its input from the front: digits and literal each take a piece off the string_view or leave
 * it untouched, so the checks must run in the order of the text. Both directions work on the UTC
 * instant, and a parsed offset is kept beside it.
 */
#include "platform/sql/detail/time.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace platform::sql::detail {

namespace {

// Reads digits into `out`; false when there are none or too many.
bool digits(std::string_view& s, std::size_t min, std::size_t max, int& out) {
  // Stops at `max`, so surplus digits stay in `s` for the caller's next check to refuse.
  std::size_t n = 0;
  while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < min) return false;
  out = 0;
  std::from_chars(s.data(), s.data() + n, out);
  s.remove_prefix(n);
  return true;
}

bool literal(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string formatTime(const Time& t) {
  // Rounds down, not towards zero, so instants before 1970 keep a non-negative clock: one second
  // before the epoch is day -1 at 23:59:59.
  const auto days = std::chrono::floor<std::chrono::days>(t.instant);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(t.instant - days);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%06d+00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

bool parseTime(std::string_view s, Time& out) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!digits(s, 4, 7, year) || !literal(s, '-') || !digits(s, 2, 2, month) || !literal(s, '-') ||
      !digits(s, 2, 2, day)) {
    return false;
  }
  std::chrono::microseconds fraction{0};
  std::chrono::seconds offset{0};
  if (literal(s, ' ')) {
    if (!digits(s, 2, 2, hour) || !literal(s, ':') || !digits(s, 2, 2, minute) || !literal(s, ':') ||
        !digits(s, 2, 2, second)) {
      return false;
    }
    if (literal(s, '.')) {
      const std::size_t before = s.size();
      int value;
      if (!digits(s, 1, 6, value)) return false;
      // Scales by the number of digits consumed: ".5" took one, so 5 is multiplied five times to
      // 500000 microseconds.
      for (std::size_t n = before - s.size(); n < 6; ++n) value *= 10;
      fraction = std::chrono::microseconds(value);
    }
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      const int sign = s.front() == '-' ? -1 : 1;
      s.remove_prefix(1);
      int h, m = 0, sec = 0;
      if (!digits(s, 2, 2, h)) return false;
      if (literal(s, ':') && !digits(s, 2, 2, m)) return false;
      if (literal(s, ':') && !digits(s, 2, 2, sec)) return false;
      // The sign covers all three parts: "-03:30" gives -(10800 + 1800) = -12600 seconds.
      offset = std::chrono::seconds(sign * (h * 3600 + m * 60 + sec));
    }
  }
  if (!s.empty()) return false;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // Has to precede sys_days, which would quietly turn 30 February 2023 into 2 March.
  if (!date.ok()) return false;
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second) + fraction;
  // 12:00 at +05:30 becomes 06:30 UTC; a bare date is midnight with offset zero. `out` is written
  // only here, so a failed parse leaves it unchanged.
  out = Time{Time::Instant(local - offset), offset};
  return true;
}

}  // namespace platform::sql::detail
