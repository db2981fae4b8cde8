#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/base/hex.h"
#include "platform/base/utf8.h"

// Number syntax and quoting shared by the command-line and configuration
// readers, so that both accept and report values in the same way.
namespace platform::strconv {

enum class NumError {
  kSyntax,  // not a number in the accepted syntax
  kRange,   // a number, but outside the signed 64-bit range
};

// "invalid syntax" or "value out of range".
inline std::string_view Describe(NumError error) {
  return error == NumError::kSyntax ? "invalid syntax" : "value out of range";
}

// A signed 64-bit integer: an optional sign, then decimal digits, or digits
// after "0x" (hexadecimal), "0o" or a leading "0" (octal), or "0b" (binary).
// The prefixes may be upper case. Digits are read left to right and the first
// problem decides the error, as in Go's strconv.ParseInt with base 0.
inline std::expected<std::int64_t, NumError> ParseInt(std::string_view text) {
  if (text.empty()) return std::unexpected(NumError::kSyntax);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(NumError::kSyntax);

  unsigned base = 10;
  if (text.front() == '0') {
    const char prefix = text.size() >= 3 ? static_cast<char>(text[1] | 0x20) : '\0';
    base = prefix == 'x' ? 16 : prefix == 'b' ? 2 : 8;
    text.remove_prefix(prefix == 'x' || prefix == 'b' || prefix == 'o' ? 2 : 1);
  }

  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the smallest value
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      digit = static_cast<unsigned>((c | 0x20) - 'a') + 10;
    } else {
      return std::unexpected(NumError::kSyntax);
    }
    if (digit >= base) return std::unexpected(NumError::kSyntax);
    if (magnitude > (kMax - digit) / base) {
      overflow = true;
      break;
    }
    magnitude = magnitude * base + digit;
  }
  if (overflow || magnitude > kLimit || (!negative && magnitude == kLimit)) {
    return std::unexpected(NumError::kRange);
  }
  return negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
}

// `text` in double quotes, with quotes, backslashes, control characters and
// bytes that are not UTF-8 escaped the way Go's %q shows them.
inline std::string Quote(std::string_view text) {
  std::string out = "\"";
  auto hexEscape = [&](std::string_view prefix, std::uint32_t value, int digits) {
    out += prefix;
    hex::Append(out, value, digits, hex::kLower);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      constexpr std::string_view kEscaped = "\"\\\a\b\f\n\r\t\v";
      constexpr std::string_view kLetters = "\"\\abfnrtv";
      if (const auto at = kEscaped.find(static_cast<char>(byte)); at != std::string_view::npos) {
        out += '\\';
        out += kLetters[at];
      } else if (byte < 0x20 || byte == 0x7f) {
        hexEscape("\\x", byte, 2);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // Anything malformed is shown byte by byte.
    const utf8::Rune rune = utf8::Decode(text.substr(i));
    if (!rune.valid) {
      hexEscape("\\x", byte, 2);
    } else if (rune.value < 0xa0) {
      hexEscape("\\u", rune.value, 4);  // C1 control characters
    } else {
      out.append(text.substr(i, rune.length));
    }
    i += rune.length;
  }
  out += '"';
  return out;
}

}  // namespace platform::strconv
