#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 one code point at a time, for code that counts, changes or shows characters.
namespace platform::utf8 {

// One code point at the start of a text.
struct Rune {
  char32_t value = 0;
  std::size_t length = 0;  // bytes taken; 0 for an empty text
  bool valid = false;      // false: the first byte starts no valid sequence, and length is 1
};

Rune Decode(std::string_view text);
void Append(std::string& out, char32_t rune);

// Whether `text` is valid UTF-8 without a NUL byte: text that C strings keep whole and PostgreSQL accepts.
bool ValidText(std::string_view text);

}  // namespace platform::utf8
