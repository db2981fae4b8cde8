#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Hexadecimal digits, for escapes and digests.
namespace platform::hex {

inline constexpr std::string_view kUpper = "0123456789ABCDEF";
inline constexpr std::string_view kLower = "0123456789abcdef";

// The value of a hex digit in either case; -1 for any other character.
constexpr int Value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsDigit(char c) { return Value(c) >= 0; }

// Appends the `width` lowest hex digits of `value`, the most significant first.
inline void Append(std::string& out, std::uint32_t value, int width = 2, std::string_view digits = kUpper) {
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xf];
}

}  // namespace platform::hex
