/*
 * Converts between the date text of forms, time points and the Russian display date. Parsing
 * checks the shape first, then the digits, then the calendar, and each failure goes through one
 * helper that quotes the input. The formatters take the calendar date from the time point itself,
 * so its zone decides which day is printed. Nothing here keeps state between calls.
 */
#include "internal/helpers/datetime.h"

#include <array>
#include <cstdio>

namespace helpers {

namespace {

// Month names in the genitive, as a date reads in Russian ("5 марта").
std::string getMonthStr(std::string_view month) {
  static constexpr std::array<std::string_view, 12> kNames = {"января",   "февраля", "марта",  "апреля",
                                                              "мая",      "июня",    "июля",   "августа",
                                                              "сентября", "октября", "ноября", "декабря"};
  // Lets "00" to "19" through; the range check below then drops "00" and "13" to "19". Anything
  // refused gives an empty string, not an error.
  if (month.size() != 2 || month[0] < '0' || month[0] > '1' || month[1] < '0' || month[1] > '9') return {};
  const int number = (month[0] - '0') * 10 + (month[1] - '0');
  if (number < 1 || number > 12) return {};
  // "03" gives number 3 and so index 2, "марта".
  return std::string(kNames[static_cast<std::size_t>(number - 1)]);
}

// True for empty text, so callers must fix the length themselves.
bool digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Does not check its input: digits() must have passed first. At most four digits come in, so the
// int cannot overflow.
int number(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

std::unexpected<platform::Error> parseError(std::string_view input, std::string_view reason) {
  return platform::Fail("parsing time \"" + std::string(input) + "\": " + std::string(reason));
}

}  // namespace

platform::Result<platform::Time> ParseDateTime(std::string_view dateTime) {
  // The length is tested first, which keeps every index and substr after it within the text.
  if (dateTime.size() != 10 || dateTime[4] != '-' || dateTime[7] != '-' || !digits(dateTime.substr(0, 4)) ||
      !digits(dateTime.substr(5, 2)) || !digits(dateTime.substr(8, 2))) {
    return parseError(dateTime, "want a date as YYYY-MM-DD");
  }
  const std::chrono::year year(number(dateTime.substr(0, 4)));
  const std::chrono::month month(static_cast<unsigned>(number(dateTime.substr(5, 2))));
  const std::chrono::day day(static_cast<unsigned>(number(dateTime.substr(8, 2))));
  // Tested ahead of the whole date so that 2023-13-01 is reported as a bad month, not a bad day.
  if (!month.ok()) return parseError(dateTime, "month out of range");
  const std::chrono::year_month_day date(year, month, day);
  // Knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (!date.ok()) return parseError(dateTime, "day out of range");
  return platform::Time::Midnight(date);
}

std::string FormatDateStr(const platform::Time& date) {
  const auto ymd = date.Date();
  const unsigned month = static_cast<unsigned>(ymd.month());
  // March becomes "03", the two-digit form getMonthStr expects; the final NUL lets the array
  // convert to a string_view.
  const char monthDigits[] = {static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '\0'};
  char year[16];
  std::snprintf(year, sizeof year, "%04d", static_cast<int>(ymd.year()));
  return std::to_string(static_cast<unsigned>(ymd.day())) + " " + getMonthStr(monthDigits) + " " + year;
}

platform::Time::Instant DayStart(const platform::Time& publish, const platform::Time& now) {
  // With now at UTC+3, an article dated 2023-03-05 shows from 21:00 UTC on March 4.
  return platform::Time::Midnight(publish.Date()).instant - now.offset;
}

std::string FormatDateForm(const platform::Time& date) {
  const auto ymd = date.Date();
  char text[32];
  // Zero padding gives the ten characters ParseDateTime demands, so years 0 to 9999 read back as
  // the same date.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

}  // namespace helpers
