#include "platform/base/time.h"

#include <ctime>

namespace platform {

namespace {

std::chrono::sys_time<std::chrono::microseconds> shifted(const Time& t) {
  return t.instant + std::chrono::duration_cast<std::chrono::microseconds>(t.offset);
}

}  // namespace

Time Time::Now() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  return Time{now, std::chrono::seconds(local.tm_gmtoff)};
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
  return std::chrono::hh_mm_ss(local - std::chrono::floor<std::chrono::days>(local));
}

std::int64_t Time::Unix() const {
  return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

}  // namespace platform
