#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::smtp {

// Base64 with padding (RFC 4648, section 4), as AUTH exchanges use it.
std::string EncodeBase64(std::string_view bytes);
// Empty when `text` is not padded Base64.
std::optional<std::string> DecodeBase64(std::string_view text);

// The message as DATA sends it: every line ended by CR LF, a "." doubled at
// the start of a line, then the end-of-data line ".".
std::string EncodeData(std::string_view message);

}  // namespace platform::smtp
