/*
 * Guards text bound for CSS in two ways: a bare value is accepted or refused whole, while text
 * inside a CSS string is rewritten with hex escapes where needed. Both decode non-ASCII input as
 * UTF-8 but differ on broken sequences: the first refuses the value, the second writes an escaped
 * U+FFFD.
 */
#include <charconv>
#include <cstdint>

#include "platform/base/hex.h"
#include "platform/base/text.h"
#include "platform/base/utf8.h"
#include "platform/tmpl/detail/escape_table.h"
#include "platform/tmpl/detail/escapers.h"

// CSS: values and quoted strings.
namespace platform::tmpl::detail {

bool SafeCSSValue(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case 0:
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
      case '\n':
      case '\r':
      case '\f':
        return false;
      case '-':
        if (i > 0 && s[i - 1] == '-') return false;
        break;
      default:
        if (c >= 0x80) {
          const utf8::Rune rune = utf8::Decode(s.substr(i));
          if (!rune.valid) return false;
          // The loop's own ++i steps over the last byte, so a two-byte rune adds only 1 here.
          i += rune.length - 1;
        }
    }
  }
  // Lowercasing catches "MozBinding"; backslashes were refused above, so "\65xpression" cannot
  // hide a word from this search.
  const std::string id = ToLower(s);
  return id.find("expression") == std::string::npos && id.find("mozbinding") == std::string::npos;
}

bool CSSStringKeeps(unsigned char c) {
  return c >= 0x20 && c != 0x7F &&
         std::string_view("\"&'()+/:;<=>@[\\]`{}").find(static_cast<char>(c)) == std::string_view::npos;
}

void EscapeCSSString(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t r = c;
    std::size_t len = 1;
    if (c >= 0x80) {
      const utf8::Rune rune = utf8::Decode(s.substr(i));
      r = rune.valid ? rune.value : 0xFFFD;
      len = rune.length;
    }
    // U+FFFD doubles as the mark for broken input, so a valid U+FFFD in the text is escaped too.
    const bool escape = c < 0x80 ? !CSSStringKeeps(c) : r == 0xFFFD;
    if (!escape) {
      out.append(s.data() + i, len);
      i += len;
      continue;
    }
    if (r == 0) r = 0xFFFD;
    // Only ASCII and U+FFFD get here, so four hex digits are the most written.
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, r, 16);
    out += '\\';
    out.append(buf, res.ptr);
    i += len;
    // A following hex digit or space would be read as part of the escape.
    if (i < s.size() && (hex::IsDigit(s[i]) || s[i] == ' ')) out += ' ';
  }
}

}  // namespace platform::tmpl::detail
