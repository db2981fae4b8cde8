#include "platform/base/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace platform::utf8 {

Rune Decode(std::string_view text) {
  if (text.empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[0] < 0x80) return {p[0], 1, true};
  const std::size_t length = SequenceLength(p, text.size());
  if (length == 0) return {p[0], 1, false};
  char32_t rune = p[0] & (0x7fu >> length);
  for (std::size_t k = 1; k < length; ++k) rune = (rune << 6) | (p[k] & 0x3fu);
  return {rune, length, true};
}

void Append(std::string& out, char32_t rune) {
  if (rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) rune = 0xfffd;
  const auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xc0 | (rune >> 6));
    put(0x80 | (rune & 0x3f));
  } else if (rune < 0x10000) {
    put(0xe0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3f));
    put(0x80 | (rune & 0x3f));
  } else {
    put(0xf0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3f));
    put(0x80 | ((rune >> 6) & 0x3f));
    put(0x80 | (rune & 0x3f));
  }
}

bool Valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time while they hold only one- and two-byte sequences,
    // which covers ASCII and Cyrillic text without a branch per character.
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t carry = 0;  // 0x80 when the byte before p[i] starts a two-byte sequence
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t high = w & kHigh;
      if (high == 0 && carry == 0) {
        i += 8;
        continue;
      }
      const std::uint64_t bit6 = (w << 1) & kHigh, bit5 = (w << 2) & kHigh;
      const std::uint64_t cont = high & ~bit6, lead = high & bit6 & ~bit5;
      if (high & bit6 & bit5) break;  // a longer sequence: checked one by one below
      // C0 and C1 would spell ASCII characters the long way.
      const std::uint64_t payload = w & 0x1E1E1E1E1E1E1E1EULL;
      const std::uint64_t zero = ~(((payload & kLow7) + kLow7) | payload | kLow7);
      if ((lead & zero) != 0 || ((lead << 8) | carry) != cont) return false;
      carry = (lead >> 56) & 0x80;
      i += 8;
    }
    if (carry) --i;
  }
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = SequenceLength(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool ValidText(std::string_view text) { return text.find('\0') == std::string_view::npos && Valid(text); }

}  // namespace platform::utf8
