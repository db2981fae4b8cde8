#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 (RFC 4648): the standard alphabet with padding (section 4), and the
// URL-safe alphabet without padding (section 5), as tokens use it.
namespace platform::base64 {

std::string Encode(std::string_view bytes);
// Nothing when `text` is not padded standard Base64.
std::optional<std::string> Decode(std::string_view text);

std::string EncodeURL(std::string_view bytes);
// Nothing when `text` is not unpadded URL-safe Base64.
std::optional<std::string> DecodeURL(std::string_view text);

}  // namespace platform::base64
