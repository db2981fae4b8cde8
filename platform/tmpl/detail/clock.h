#pragma once

#include "platform/base/time.h"
#include "platform/tmpl/value.h"

// Times read from a clock (Value::ClockTime) change from render to render.
// A render that prints one, or a part of one, notes until when its output
// holds: the moment that part would print otherwise.
namespace platform::tmpl::detail {

enum class TimeUnit { Exact, Second, Minute, Hour, Day, Month, Year };

// Narrows the watching render's validity when `v` is a clock time read to `unit`.
void NoteClockRead(const Value& v, TimeUnit unit);

// The moment from which `t`, read to `unit`, reads otherwise. For units of an
// hour and more it is at most the next quarter hour of UTC, where a zone's
// offset may change.
platform::Time::Instant NextChange(const platform::Time& t, TimeUnit unit);

// Watches the clock reads of the renders on this thread while it lives.
class ClockWatch {
 public:
  explicit ClockWatch(platform::Time::Instant& validUntil);
  ~ClockWatch();
  ClockWatch(const ClockWatch&) = delete;
  ClockWatch& operator=(const ClockWatch&) = delete;

 private:
  platform::Time::Instant* previous_;
};

}  // namespace platform::tmpl::detail
