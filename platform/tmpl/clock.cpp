/*
 * Works out until when output that read the clock stays right. A ClockWatch points a thread-local
 * at the caller's instant, NoteClockRead lowers that instant to the next change of each time
 * noted, and the destructor puts the former watch back, so watches nest like scopes and must end
 * in reverse order.
 */
#include "platform/tmpl/detail/clock.h"

#include <algorithm>

namespace platform::tmpl::detail {

namespace {

thread_local platform::Time::Instant* tValidUntil = nullptr;

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Instant = platform::Time::Instant;

// The next whole `Unit` of the time's own civil clock, as an instant.
template <typename Unit>
Instant nextWhole(const platform::Time& t) {
  // The offset is added before flooring and taken off afterwards, so the boundary is a local one.
  // A time exactly on a boundary gets the following one.
  const auto local = t.instant + t.offset;
  return std::chrono::floor<Unit>(local) + Unit(1) - t.offset;
}

Instant firstOf(std::chrono::year_month_day date, const platform::Time& t) {
  return Instant(std::chrono::sys_days(date)) - t.offset;
}

}  // namespace

Instant NextChange(const platform::Time& t, TimeUnit unit) {
  constexpr minutes kQuarter{15};
  const auto minute = std::chrono::floor<minutes>(t.instant);
  // At 10:07 UTC this is 10:07 - 7 + 15 = 10:15. The cases from Hour up are capped by it, which
  // bounds how long the offset held in `t` is relied on.
  const Instant quarter = minute - minute.time_since_epoch() % kQuarter + kQuarter;
  const auto date = t.Date();
  switch (unit) {
    case TimeUnit::Exact:
      return t.instant;
    case TimeUnit::Second:
      return nextWhole<seconds>(t);
    case TimeUnit::Minute:
      return nextWhole<minutes>(t);
    case TimeUnit::Hour:
      return std::min(quarter, nextWhole<hours>(t));
    case TimeUnit::Day:
      return std::min(quarter, nextWhole<days>(t));
    case TimeUnit::Month: {
      const auto next = date.year() / date.month() / 1 + std::chrono::months(1);
      return std::min(quarter, firstOf(next, t));
    }
    case TimeUnit::Year:
      return std::min(quarter, firstOf((date.year() + std::chrono::years(1)) / 1 / 1, t));
  }
  return t.instant;
}

void NoteClockRead(const Value& v, TimeUnit unit) {
  if (tValidUntil == nullptr || !v.IsClockTime()) return;
  *tValidUntil = std::min(*tValidUntil, NextChange(v.AsTime(), unit));
}

ClockWatch::ClockWatch(Instant& validUntil) : previous_(tValidUntil) { tValidUntil = &validUntil; }

ClockWatch::~ClockWatch() { tValidUntil = previous_; }

}  // namespace platform::tmpl::detail
