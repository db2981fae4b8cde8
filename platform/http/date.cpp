/*
 * Converts between Unix times and the fixed 29-character date text of HTTP headers, independent of
 * the server's time zone. CurrentHTTPDate goes through FormatHTTPDate and keeps the text per
 * thread, so calls within the same second share it without a lock.
 */
#include "platform/http/detail/date.h"

#include <array>
#include <cstdio>

namespace platform::http::detail {

namespace {

// The views cover string literals, so data() is NUL-terminated, as %s needs.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool digits(std::string_view text, int& out) {
  out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return !text.empty();
}

}  // namespace

std::string FormatHTTPDate(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  char out[32];
  const int n = std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              kDays[tm.tm_wday].data(), tm.tm_mday, kMonths[tm.tm_mon].data(),
                              tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(out, static_cast<std::size_t>(n));
}

// The length is tested first, so every fixed offset after it lies inside the text.
std::optional<std::time_t> ParseHTTPDate(std::string_view text) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  std::tm tm{};
  int month = -1;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = static_cast<int>(i);
  }
  int year = 0;
  if (month < 0 || !digits(text.substr(5, 2), tm.tm_mday) || !digits(text.substr(12, 4), year) ||
      !digits(text.substr(17, 2), tm.tm_hour) || !digits(text.substr(20, 2), tm.tm_min) ||
      !digits(text.substr(23, 2), tm.tm_sec)) {
    return std::nullopt;
  }
  // Second 60 is let through for a leap second; timegm carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  return timegm(&tm);
}

// The view points into the calling thread's own text and holds until a later call on that thread
// finds a new second.
std::string_view CurrentHTTPDate() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    second = now;
    text = FormatHTTPDate(now);
  }
  return text;
}

}  // namespace platform::http::detail
