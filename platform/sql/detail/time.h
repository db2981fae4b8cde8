#pragma once

#include <string>
#include <string_view>

#include "platform/base/time.h"

// Time points in the text forms of a session in UTC with DateStyle ISO.
namespace platform::sql::detail {

// "2024-03-01 12:30:00.000000+00": a timestamptz parameter.
std::string formatTime(const Time& t);
// Parses PostgreSQL's ISO output of date, timestamp and timestamptz.
bool parseTime(std::string_view s, Time& out);

}  // namespace platform::sql::detail
