#include "platform/tmpl/detail/escapers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace platform::tmpl::detail {
namespace {

// Plain and special ASCII, valid sequences of every length, line separators,
// and every kind of broken UTF-8.
// clang-format off
const std::vector<std::string> kPieces = {
    "a", "Z", "0", " ", "-", "--", ".", "/", ":", "?", "#", "=", "%", "%2f", "`", "$", "{", "}", "\\", "(",
    "&", "<", ">", "\"", "'", std::string(1, '\0'), "\t", "\x7f",
    "\xD0\xB4", "\xC3\xA9", "\xE2\x82\xAC", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80",
    "\xC0\x80", "\xC1\xBF", "\xD0", "\xB0", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8", "\xE2\x82", "\xFF"};
// clang-format on

// Mostly what sixteen bytes at a time are read for, now and then broken.
const std::vector<std::string> kLatinCyrillic = {
    "a",        "b",        " ", ",", "\xD0\xB4", "\xD1\x8F", "\xC3\xA9",
    "\xD0\xB4", "\xD1\x8F", "&", "<", "\xD0",     "\xB0",     "\xE2\x82\xAC"};

// Texts of up to `maxPieces` random pieces, the same on every run.
std::vector<std::string> texts(std::size_t count, std::size_t maxPieces,
                               const std::vector<std::string>& pieces = kPieces) {
  std::mt19937 rng(7);
  std::vector<std::string> all = {""};
  for (std::size_t t = 0; t < count; ++t) {
    std::string s;
    for (std::size_t n = rng() % (maxPieces + 1); n > 0; --n) s += pieces[rng() % pieces.size()];
    all.push_back(std::move(s));
  }
  return all;
}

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
      case 0:
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      default:
        break;
    }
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
    const std::uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    ok = ok && (n == 1 || (r >= min && r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF)));
    if (!ok) {
      if (valid) *valid = false;
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

TEST(Escapers, HTMLMatchesCharacterByCharacter) {
  auto all = texts(3000, 40);
  for (const std::string& s : texts(3000, 60, kLatinCyrillic)) all.push_back(s);
  all.push_back(texts(1, 4000).back());  // longer than one piece
  for (const std::string& s : all) {
    bool valid;
    const std::string want = referenceHTML(s, &valid);
    std::string got = "x";
    EscapeHTML(got, s);
    ASSERT_EQ(got, "x" + want) << testing::PrintToString(s);
    EXPECT_EQ(PlainText(s), want == s) << testing::PrintToString(s);
    const int plainValid = TextFacts::kPlain | TextFacts::kValid;
    const int expected = want == s ? plainValid : valid ? TextFacts::kValid : 0;
    EXPECT_EQ(ScanText(s) & plainValid, expected) << testing::PrintToString(s);
  }
}

// A page's buffer is reserved for the bytes its last render gave: escaping
// into it must fill that room, not double the buffer for the worst case.
TEST(Escapers, HTMLFitsTheRoomReservedForWhatItWrites) {
  auto all = texts(20, 9000);
  for (const std::string& s : texts(20, 9000, kLatinCyrillic)) all.push_back(s);
  for (const std::string& s : all) {
    const std::string want = referenceHTML(s, nullptr);
    for (std::size_t spare : {0, 1, 700}) {
      std::string got = "<textarea>";
      got.reserve(got.size() + want.size() + spare);
      const std::size_t capacity = got.capacity();
      EscapeHTML(got, s);
      ASSERT_EQ(got, "<textarea>" + want) << testing::PrintToString(s);
      EXPECT_EQ(got.capacity(), capacity) << "spare " << spare;
    }
  }
}

// Words (ASCII letters, digits and - . _ ~) are told apart once, when a text
// is made, on the short and on the long way.
TEST(Escapers, ScanTellsWords) {
  const std::string longWord(40, 'w');
  const struct {
    std::string text;
    bool word;
  } cases[] = {
      {"post-1.png", true},
      {"G-XYZ_1.2~", true},
      {"17", true},
      {"", false},
      {"a b", false},
      {"/tag/x", false},
      {"a:b", false},
      {"\xD0\xB4", false},
      {longWord, true},
      {longWord + "/", false},
      {longWord + "\xD0\xB4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((ScanText(c.text) & TextFacts::kWord) != 0, c.word) << testing::PrintToString(c.text);
  }
}

// A text made only of ASCII bytes the chain is said to keep comes out of it as it went in.
TEST(Escapers, KeptTextsComeOutUnchanged) {
  using E = Escaper;
  const std::vector<std::vector<E>> chains = {{E::HTML},
                                              {E::RCDATA},
                                              {E::Unquoted},
                                              {E::Name},
                                              {E::URLFilter},
                                              {E::URLNormalize},
                                              {E::URLEscape},
                                              {E::JSValue},
                                              {E::JSString},
                                              {E::JSTemplate},
                                              {E::JSRegexp},
                                              {E::CSSValue},
                                              {E::CSSString},
                                              {E::URLFilter, E::URLNormalize, E::RCDATA},
                                              {E::URLNormalize, E::RCDATA},
                                              {E::URLEscape, E::RCDATA},
                                              {E::URLEscape, E::Unquoted},
                                              {E::URLFilter, E::CSSString},
                                              {E::JSString, E::RCDATA},
                                              {E::CSSValue, E::RCDATA}};
  const auto all = texts(2000, 6);
  for (const auto& chain : chains) {
    const KeptBytes kept = KeptBy(chain);
    for (const std::string& s : all) {
      const auto keptByte = [&](unsigned char c) { return c < 128 && kept[c]; };
      if (s.empty() || !std::ranges::all_of(s, keptByte)) continue;
      std::string out;
      EscapeChain(out, s, chain);
      EXPECT_EQ(out, s) << testing::PrintToString(s) << " through chain starting " << int(chain[0]);
    }
  }
  // What the pages print most is kept.
  for (const unsigned char c : std::string_view("post-1.png")) EXPECT_TRUE(KeptBy(chains[14])[c]) << c;
  for (const unsigned char c : std::string_view("G-XYZ")) EXPECT_TRUE(KeptBy(chains[18])[c]) << c;
}

}  // namespace
}  // namespace platform::tmpl::detail
