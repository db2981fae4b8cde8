/*
 * Computes the civil fields, Unix seconds and RFC 3339 text of a moment held as a UTC instant plus
 * an offset, and reads the system and coarse clocks. The instant itself stays in UTC: shifted adds
 * the offset on demand, Date and TimeOfDay split that sum into day and remainder, and RFC3339
 * prints both. Now shares one atomic word between threads to remember the local offset.
 */
#include "platform/base/time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

namespace {

std::chrono::sys_time<std::chrono::microseconds> shifted(const Time& t) {
  return t.instant + std::chrono::duration_cast<std::chrono::microseconds>(t.offset);
}

}  // namespace

Time Time::Now() {
  // A zone's offset changes only at transitions, and those fall on whole
  // quarter hours of UTC; so the offset is looked up (under the C library's
  // global lock) once per quarter hour and kept with it, packed in one word:
  // the quarter above, the offset plus 2^17 seconds in the low 18 bits.
  constexpr std::int64_t kQuarter = 15 * 60;
  // Keeps the stored offset non-negative, so that it cannot spill into the quarter's bits: -34200
  // (UTC-09:30) is stored as 96872.
  constexpr std::int64_t kBias = 1 << 17;
  // All ones reads as quarter 2^46 - 1, which no present-day time reaches, so the first call looks
  // the offset up. Relaxed ordering is enough because quarter and offset travel in one word;
  // threads that race merely repeat the lookup.
  static std::atomic<std::uint64_t> known{~std::uint64_t{0}};

  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto quarter = static_cast<std::uint64_t>(seconds / kQuarter);
  std::uint64_t packed = known.load(std::memory_order_relaxed);
  if (packed >> 18 != quarter) {
    std::tm local{};
    localtime_r(&seconds, &local);
    packed = quarter << 18 | static_cast<std::uint64_t>(local.tm_gmtoff + kBias);
    known.store(packed, std::memory_order_relaxed);
  }
  const auto offset = static_cast<std::int64_t>(packed & ((1u << 18) - 1)) - kBias;
  return Time{now, std::chrono::seconds(offset)};
}

Time Time::FromUnix(std::int64_t seconds) {
  return Time{Instant(std::chrono::seconds(seconds)), std::chrono::seconds(0)};
}

Time Time::Midnight(std::chrono::year_month_day date) {
  return Time{Instant(std::chrono::sys_days(date)), std::chrono::seconds(0)};
}

std::chrono::year_month_day Time::Date() const {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(shifted(*this)));
}

std::chrono::hh_mm_ss<std::chrono::microseconds> Time::TimeOfDay() const {
  const auto local = shifted(*this);
  // Floor, not truncation, keeps this non-negative before 1970: one second before the epoch is
  // 23:59:59 of the day before.
  return std::chrono::hh_mm_ss(local - std::chrono::floor<std::chrono::days>(local));
}

std::int64_t Time::Unix() const {
  // Rounds down before the epoch too: half a second before it gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

std::string Time::RFC3339() const {
  const std::chrono::year_month_day date = Date();
  const auto time = TimeOfDay();
  char text[32];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                        static_cast<int>(time.seconds().count()));
  std::string out(text, static_cast<std::size_t>(n));
  // The sign is printed apart from the digits: -34200 seconds are -570 minutes, whose absolute
  // value splits into 9 and 30, giving "-09:30".
  const std::int64_t minutes = offset.count() / 60;
  if (minutes == 0) return out + "Z";
  n = std::snprintf(text, sizeof text, "%c%02lld:%02lld", minutes < 0 ? '-' : '+',
                    static_cast<long long>(std::llabs(minutes) / 60),
                    static_cast<long long>(std::llabs(minutes) % 60));
  return out.append(text, static_cast<std::size_t>(n));
}

CoarseClock::time_point CoarseClock::now() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace platform
