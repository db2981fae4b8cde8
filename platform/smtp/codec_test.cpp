/*
 * Compares EncodeData's exact output for empty, unterminated, mixed-ending and dotted messages.
 */
#include "platform/smtp/codec.h"

#include <gtest/gtest.h>

namespace platform::smtp {
namespace {

TEST(EncodeData, EndsLinesWithCrLfAndStuffsDots) {
  // In " a.b" the dot stays single because it does not start the line.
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
