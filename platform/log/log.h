#pragma once

#include <string>
#include <string_view>

// The process logger: one line per message on standard error, stamped with
// the local date and time ("2006/01/02 15:04:05 message"). Whatever a message
// holds, it stays one line: line breaks and other control characters (C0,
// DEL, C1) are written as escapes ("\n", "\r", "\t", "\x1B", "\xC2\x85"), as
// are bytes that are no UTF-8; valid UTF-8 text is written as it is.
namespace platform::log {

// Writes one stamped line. Lines from many threads never interleave.
void Print(std::string_view message);

// Writes one stamped line and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// As Fatal, for a report of several lines that the program composed itself,
// every outside value in it quoted: its line feeds stay.
[[noreturn]] void FatalReport(std::string_view report);

// The stamped line for `message`, ending in a line feed.
std::string Line(std::string_view message);

}  // namespace platform::log
