/*
 * Converts between UTF-8 bytes and code points. Decode judges one sequence at the front of a text,
 * and ValidText repeats it, moving on by the length it reports; Append writes the opposite
 * direction.
 */
#include "platform/base/utf8.h"

namespace platform::utf8 {

Rune Decode(std::string_view text) {
  if (text.empty()) return {};
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x80) return {byte, 1, true};
  const std::size_t length = byte >= 0xf8 ? 0 : byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 0;
  const Rune invalid{byte, 1, false};
  if (length == 0 || text.size() < length) return invalid;
  // The mask strips the length marker from the lead byte: for E2 82 AC the length is 3, 0x7f >> 3
  // leaves 2, and two continuation bytes bring it to 0x20AC.
  char32_t rune = byte & (0x7fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xc0) != 0x80) return invalid;
    rune = (rune << 6) | (next & 0x3fu);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Indexed by length, the table refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80
  // that two bytes must reach.
  if (rune < kSmallest[length] || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return invalid;
  return {rune, length, true};
}

// The caller vouches for `rune`: a surrogate is written as three bytes that Decode refuses.
void Append(std::string& out, char32_t rune) {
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

bool ValidText(std::string_view text) {
  while (!text.empty()) {
    const Rune rune = Decode(text);
    if (!rune.valid || rune.value == 0) return false;
    text.remove_prefix(rune.length);
  }
  return true;
}

}  // namespace platform::utf8
