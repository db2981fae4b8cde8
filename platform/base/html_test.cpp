/*
 * Compares Escape and Plain with referenceHTML, a decoder that takes one character at a time and
 * shares no code with them. Random texts go through both, and any difference fails with the text
 * printed. Another test watches the capacity of a reserved string, and the last one spells out
 * short results by hand.
 */
#include "platform/base/html.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/base/testing/texts.h"
#include "platform/base/utf8.h"

namespace platform::html {
namespace {

// HTML escaping one character at a time, as simply as it can be said;
// `valid` tells whether `s` is valid UTF-8.
std::string referenceHTML(std::string_view s, bool* valid = nullptr) {
  std::string out;
  if (valid) *valid = true;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    switch (b) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&#34;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      // NUL is replaced although it is valid UTF-8, so `valid` stays true here while Plain must
      // say false.
      case 0:
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      default:
        break;
    }
    // C0 and C1 could only start overlong forms of ASCII, and F5 and up would pass U+10FFFF, so
    // they get length 0 like a stray continuation byte.
    std::size_t n = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    std::uint32_t r = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      r = r << 6 | (c & 0x3F);
    }
    // The smallest value that needs n bytes. E0 80 AF decodes to 0x2F, below 0x800, and so is
    // refused as overlong.
    const std::uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    ok = ok && (n == 1 || (r >= min && r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF)));
    if (!ok) {
      if (valid) *valid = false;
      out += "\xEF\xBF\xBD";
      // Only one byte is passed over, so a cut-off E2 82 at the end gives two replacement
      // characters.
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

TEST(HTML, EscapeMatchesCharacterByCharacter) {
  auto all = RandomTexts(3000, 40);
  for (const std::string& s : RandomTexts(3000, 60, kLatinCyrillicPieces)) all.push_back(s);
  all.push_back(RandomTexts(1, 4000).back());  // longer than one piece
  for (const std::string& s : all) {
    bool valid;
    const std::string want = referenceHTML(s, &valid);
    std::string got = "x";
    Escape(got, s);
    ASSERT_EQ(got, "x" + want) << testing::PrintToString(s);
    EXPECT_EQ(Plain(s), want == s) << testing::PrintToString(s);
    EXPECT_EQ(utf8::Valid(s), valid) << testing::PrintToString(s);
  }
}

// A page's buffer is reserved for the bytes its last render gave: escaping
// into it must fill that room, not double the buffer for the worst case.
TEST(HTML, EscapeFitsTheRoomReservedForWhatItWrites) {
  auto all = RandomTexts(20, 9000);
  for (const std::string& s : RandomTexts(20, 9000, kLatinCyrillicPieces)) all.push_back(s);
  for (const std::string& s : all) {
    const std::string want = referenceHTML(s, nullptr);
    for (std::size_t spare : {0, 1, 700}) {
      std::string got = "<textarea>";
      got.reserve(got.size() + want.size() + spare);
      // Read back after reserve, which may give more room than was asked for.
      const std::size_t capacity = got.capacity();
      Escape(got, s);
      ASSERT_EQ(got, "<textarea>" + want) << testing::PrintToString(s);
      EXPECT_EQ(got.capacity(), capacity) << "spare " << spare;
    }
  }
}

TEST(HTML, EscapeReturnsTheEscapedText) {
  EXPECT_EQ(Escape("Tom & \"Jerry\" <b>'s</b>"), "Tom &amp; &#34;Jerry&#34; &lt;b&gt;&#39;s&lt;/b&gt;");
  // The length keeps the NUL in the string. The expected literal is split because "\xBDb" would
  // read the b as one more hex digit.
  EXPECT_EQ(Escape(std::string("a\0b\xff", 4)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform::html
