#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http::detail {

// "Sun, 06 Nov 1994 08:49:37 GMT" for a Unix time.
std::string FormatHTTPDate(std::time_t time);
// The Unix time of an IMF-fixdate; nothing for other texts.
std::optional<std::time_t> ParseHTTPDate(std::string_view text);
// The Date header value for now, recomputed once a second per thread.
std::string_view CurrentHTTPDate();

}  // namespace platform::http::detail
