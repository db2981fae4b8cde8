/*
 * Runs ValidText over a table of accepted and refused texts, reaching the separate ways Decode can
 * fail.
 */
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

namespace platform::utf8 {
namespace {

TEST(UTF8, ValidTextRefusesBrokenSequencesAndNUL) {
  struct Row {
    const char* name;
    std::string_view text;
    bool valid;
  };
  // The rows with NUL give their length, as a plain literal would end at it. The limit is tested
  // from both sides: F4 8F BF BF is U+10FFFF, F4 90 80 80 is 0x110000.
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

}  // namespace
}  // namespace platform::utf8
