#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/time.h"

namespace helpers {

// Reads a date written exactly as YYYY-MM-DD (a real calendar day) and returns
// midnight UTC of it. The error names the rejected input.
platform::Result<platform::Time> ParseDateTime(std::string_view dateTime);

// The display date, day without leading zero and the month's genitive name:
// "5 марта 2023". Uses the zone the time point carries.
std::string FormatDateStr(const platform::Time& date);

// The date as YYYY-MM-DD in the zone the time point carries, for the date field of forms.
std::string FormatDateForm(const platform::Time& date);

// The moment from which an article dated `publish` (midnight UTC of its date,
// as stored) shows to readers: the start of that date in the zone of `now`.
platform::Time::Instant DayStart(const platform::Time& publish, const platform::Time& now);

}  // namespace helpers
