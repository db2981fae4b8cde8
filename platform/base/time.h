#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// A moment, together with the UTC offset it is shown in. The civil fields
// (date, time of day) are those of that offset; no conversion happens on
// reading them.
struct Time {
  using Instant = std::chrono::sys_time<std::chrono::microseconds>;

  Instant instant{};
  std::chrono::seconds offset{0};

  // The current moment in the process's local time zone. The zone's offset is
  // looked up once per quarter hour, so a change of the zone while the
  // process runs (TZ and tzset) shows within fifteen minutes.
  static Time Now();
  // The moment `seconds` after the Unix epoch, shown in UTC.
  static Time FromUnix(std::int64_t seconds);
  // Midnight UTC of a civil date.
  static Time Midnight(std::chrono::year_month_day date);

  // The civil date in the time's own offset.
  std::chrono::year_month_day Date() const;
  // The time of day in the time's own offset.
  std::chrono::hh_mm_ss<std::chrono::microseconds> TimeOfDay() const;
  std::int64_t Unix() const;
  // As an RFC 3339 date-time to the second, in the time's own offset:
  // "2024-05-01T09:30:00Z", "2024-05-01T12:30:00+03:00".
  std::string RFC3339() const;

  friend bool operator==(const Time&, const Time&) = default;
};

// The current moment, as Time::Now reads it; tests pass a clock of their own.
using Clock = std::function<Time()>;

// A steady clock that reads the time of the kernel's last tick (a few
// milliseconds old) at a fraction of the cost of a precise reading: for
// deadlines and expiries of a second and more, checked on every request.
struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace platform
