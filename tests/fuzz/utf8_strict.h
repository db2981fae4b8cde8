#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF), decoded apart from the project's own decoder so that the
// targets check the code that uses it.
namespace fuzz::utf8 {

// The code points of `s`; nothing when it is not valid UTF-8.
inline std::optional<std::u32string> Decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    } else if ((b & 0xe0) == 0xc0) {
      n = 1, c = b & 0x1f, least = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
      n = 2, c = b & 0x0f, least = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
      n = 3, c = b & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (s.size() - i <= n) return std::nullopt;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      c = c << 6 | (next & 0x3f);
    }
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return std::nullopt;
    out += c;
    i += n + 1;
  }
  return out;
}

}  // namespace fuzz::utf8
