/*
 * Checks both alphabets in both directions, then the inputs that each decoder must refuse.
 */
#include "platform/base/base64.h"

#include <gtest/gtest.h>

namespace platform::base64 {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Row {
    std::string_view bytes, standard, url;
  };
  // The last row gives the values 63 and 62, the only ones whose letters differ between the
  // alphabets.
  const Row rows[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string_view("\0\xff\xfe", 3), "AP/+", "AP_-"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Encode(row.bytes), row.standard);
    EXPECT_EQ(Decode(row.standard), row.bytes) << row.standard;
    EXPECT_EQ(EncodeURL(row.bytes), row.url);
    EXPECT_EQ(DecodeURL(row.url), row.bytes) << row.url;
  }
}

TEST(Base64, RefusesOtherForms) {
  // "Z===" loses two '=' as padding and fails on the third; "AP_-" belongs to the other alphabet.
  for (std::string_view text : {"Zg", "Zg=", "Z===", "Zg==Zm8=", "Zm9*", "Zm 9v", "Zg=a", "AP_-"}) {
    EXPECT_EQ(Decode(text), std::nullopt) << text;
  }
  // Padding is refused here, even where it would be right in the standard form.
  for (std::string_view text : {"Zg==", "Zm8=", "Z", "AP/+", "Zm 9v"}) {
    EXPECT_EQ(DecodeURL(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace platform::base64
