#pragma once

#include <string>
#include <string_view>

// The process logger: one line per message on standard error, stamped with
// the local date and time ("2006/01/02 15:04:05 message").
namespace platform::log {

// Writes one stamped line. Lines from many threads never interleave.
void Print(std::string_view message);

// Writes one stamped line and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// The stamped line for `message`, ending in a line feed.
std::string Line(std::string_view message);

}  // namespace platform::log
