#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 one code point at a time, for code that counts, changes or shows
// characters, and whole texts checked at once.
namespace platform::utf8 {

// What stands for a byte that starts no valid sequence: U+FFFD.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at p, whose first byte is 0x80 or more and
// which has `left` bytes; 0 when there is none (overlong, a surrogate, past
// U+10FFFF, cut short, or no lead byte).
inline std::size_t SequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned b0 = p[0];
  auto cont = [p](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return left >= 2 && cont(1) ? 2 : 0;
  if (b0 < 0xF0) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] >= 0xA0)) return 0;  // overlong, surrogate
    return 3;
  }
  if (b0 < 0xF5) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// One code point at the start of a text.
struct Rune {
  char32_t value = 0;
  std::size_t length = 0;  // bytes taken; 0 for an empty text
  bool valid = false;      // false: the first byte starts no valid sequence, and length is 1
};

Rune Decode(std::string_view text);
// Appends `rune` in UTF-8; U+FFFD for a surrogate or a value past U+10FFFF.
void Append(std::string& out, char32_t rune);

// Whether `text` is valid UTF-8.
bool Valid(std::string_view text);
// Whether `text` is valid UTF-8 without a NUL byte: text that C strings keep whole and PostgreSQL accepts.
bool ValidText(std::string_view text);

}  // namespace platform::utf8
