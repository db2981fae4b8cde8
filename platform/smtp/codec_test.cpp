#include "platform/smtp/codec.h"

#include <gtest/gtest.h>

namespace platform::smtp {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\0\xff", 2), "AP8="},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes) << text;
  }
}

TEST(Base64, RefusesWhatIsNotPaddedBase64) {
  for (std::string_view text : {"Zg", "Zg=", "Z===", "Zg==Zm8=", "Zm9*", "Zm 9v", "Zg=a"})
    EXPECT_EQ(DecodeBase64(text), std::nullopt) << text;
}

TEST(EncodeData, EndsLinesWithCrLfAndStuffsDots) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", ".\r\n"},
      {"a", "a\r\n.\r\n"},
      {"a\nb\n", "a\r\nb\r\n.\r\n"},
      {"a\r\nb", "a\r\nb\r\n.\r\n"},
      {".\n..x\n a.b", "..\r\n...x\r\n a.b\r\n.\r\n"},
      {"\n.", "\r\n..\r\n.\r\n"},
  };
  for (const auto& [message, wire] : rows) EXPECT_EQ(EncodeData(message), wire) << message;
}

}  // namespace
}  // namespace platform::smtp
