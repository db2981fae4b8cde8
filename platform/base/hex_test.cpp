/*
 * Table tests for the hex helpers, which check that Value and IsDigit agree on what a digit is and
 * that Append adds just the digits asked for.
 */
#include "platform/base/hex.h"

#include <gtest/gtest.h>

namespace platform::hex {
namespace {

TEST(Hex, DigitsReadInEitherCase) {
  // The characters '/', '@' and '`' come right before '0', 'A' and 'a' in ASCII, so a range that
  // starts one too early shows.
  const struct {
    char c;
    int value;
  } rows[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'f', 15},
              {'g', -1}, {'G', -1}, {'/', -1}, {'@', -1}, {'`', -1}};
  for (const auto& row : rows) {
    EXPECT_EQ(Value(row.c), row.value) << row.c;
    EXPECT_EQ(IsDigit(row.c), row.value >= 0) << row.c;
  }
}

TEST(Hex, AppendWritesTheLowestDigitsFirstToLast) {
  const struct {
    const char* name;
    std::uint32_t value;
    int width;
    std::string_view digits;
    std::string_view want;
  } rows[] = {
      {"a byte", 0xAB, 2, kUpper, "AB"},
      {"a small byte", 0x0F, 2, kUpper, "0F"},
      {"lower case", 0xAB, 2, kLower, "ab"},
      {"a code unit", 0x2028, 4, kLower, "2028"},
      {"only the lowest digits", 0x1234, 2, kUpper, "34"},
  };
  for (const auto& row : rows) {
    std::string out = "x";
    Append(out, row.value, row.width, row.digits);
    EXPECT_EQ(out, "x" + std::string(row.want)) << row.name;
  }
}

}  // namespace
}  // namespace platform::hex
