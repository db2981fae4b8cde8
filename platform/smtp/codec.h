#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::smtp {

// The message as DATA sends it: every line ended by CR LF, a "." doubled at
// the start of a line, then the end-of-data line ".".
std::string EncodeData(std::string_view message);

}  // namespace platform::smtp
