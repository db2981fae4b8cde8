/*
 * Tests UTF-8 decoding, encoding and validation, first with tables of named cases, then by
 * comparing two ways of validating random texts. Between them the tables pin down the edges:
 * overlong forms, surrogates, cut sequences and values past the last code point. The final test
 * builds on this, taking a walk with Decode as the reference for the block-wise Valid.
 */
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/testing/texts.h"

namespace platform::utf8 {
namespace {

TEST(UTF8, ValidTextRefusesBrokenSequencesAndNUL) {
  struct Row {
    const char* name;
    std::string_view text;
    bool valid;
  };
  // The NUL rows give their length, since a string_view made from a plain literal would end at the
  // first NUL.
  const Row rows[] = {
      {"empty", "", true},
      {"ASCII", "slug-1.2_x~", true},
      {"two to four bytes", "ёж €𝄞", true},
      {"the last code point", "\xf4\x8f\xbf\xbf", true},
      {"NUL alone", std::string_view("\0", 1), false},
      {"NUL inside", std::string_view("nul\0byte", 8), false},
      {"a byte that starts nothing", "go\xff", false},
      {"a stray continuation byte", "\x80", false},
      {"cut short", "\xe2\x82", false},
      {"overlong", "\xc0\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"no lead byte of a sequence", "\xf8\x88\x80\x80\x80", false},
  };
  for (const Row& row : rows) EXPECT_EQ(ValidText(row.text), row.valid) << row.name;
}

TEST(UTF8, DecodeTakesOneCodePoint) {
  struct Row {
    const char* name;
    std::string_view text;
    Rune want;
  };
  // An invalid row expects the raw first byte as value and length 1, so a caller can step over it.
  // The stray byte's literal is in two parts because "\x80a" would read the a as a further hex
  // digit.
  const Row rows[] = {
      {"empty", "", {0, 0, false}},
      {"ASCII", "ab", {'a', 1, true}},
      {"two bytes", "\xd1\x91x", {0x451, 2, true}},
      {"three bytes", "\xe2\x82\xac", {0x20ac, 3, true}},
      {"four bytes", "\xf0\x9d\x84\x9e", {0x1d11e, 4, true}},
      {"a stray continuation byte",
       "\x80"
       "a",
       {0x80, 1, false}},
      {"cut short", "\xe2\x82", {0xe2, 1, false}},
      {"overlong", "\xc0\xaf", {0xc0, 1, false}},
      {"a surrogate", "\xed\xa0\x80", {0xed, 1, false}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {0xf4, 1, false}},
      {"no lead byte of a sequence", "\xf8\x88\x80\x80\x80", {0xf8, 1, false}},
  };
  for (const Row& row : rows) {
    const Rune got = Decode(row.text);
    EXPECT_EQ(got.value, row.want.value) << row.name;
    EXPECT_EQ(got.length, row.want.length) << row.name;
    EXPECT_EQ(got.valid, row.want.valid) << row.name;
  }
}

TEST(UTF8, AppendWritesACodePointOrTheReplacement) {
  struct Row {
    const char* name;
    char32_t rune;
    std::string_view want;
  };
  const Row rows[] = {
      {"ASCII", 'a', "a"},
      {"two bytes", 0x451, "\xd1\x91"},
      {"three bytes", 0x20ac, "\xe2\x82\xac"},
      {"four bytes", 0x1d11e, "\xf0\x9d\x84\x9e"},
      {"a surrogate", 0xd800, kReplacement},
      {"past U+10FFFF", 0x110000, kReplacement},
  };
  for (const Row& row : rows) {
    // Starting from a non-empty string shows that Append keeps what is already there.
    std::string out = "x";
    Append(out, row.rune);
    EXPECT_EQ(out, "x" + std::string(row.want)) << row.name;
  }
}

// Valid checks eight bytes at a time where it can: sequences that cross the
// blocks of eight, and blocks that break off into longer sequences.
TEST(UTF8, ValidAgreesWithDecodingOneByOne) {
  // RandomTexts seeds its generator with a constant, so a failing text comes up again on the next
  // run. Each call also puts the empty text first.
  auto all = RandomTexts(3000, 24);
  for (const std::string& s : RandomTexts(3000, 24, kLatinCyrillicPieces)) all.push_back(s);
  for (const std::string& text : all) {
    bool oneByOne = true;
    // Ends for any text: Decode takes at least one byte of a non-empty rest, and the walk stops at
    // the first invalid sequence.
    for (std::string_view rest = text; !rest.empty() && oneByOne; rest.remove_prefix(Decode(rest).length)) {
      oneByOne = Decode(rest).valid;
    }
    EXPECT_EQ(Valid(text), oneByOne) << testing::PrintToString(text);
    // The default pieces include a NUL, so this also meets texts that Valid accepts and ValidText
    // refuses.
    EXPECT_EQ(ValidText(text), oneByOne && text.find('\0') == std::string::npos)
        << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace platform::utf8
