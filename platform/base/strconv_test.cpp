#include "platform/base/strconv.h"

#include <gtest/gtest.h>

namespace platform::strconv {
namespace {

TEST(Strconv, QuoteEscapesWhatIsNotPrintableUTF8) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  const Row rows[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c\n\t", "\"a\\\"b\\\\c\\n\\t\""},
      {std::string_view("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xc2\x85", "\"\\u0085\""},                       // a C1 control character
      {"буква \xe2\x82\xac", "\"буква \xe2\x82\xac\""},  // printable UTF-8 as it is
      {"\xff", "\"\\xff\""},
      {"\xc0\xae", "\"\\xc0\\xae\""},                    // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // a surrogate
      {"\xf8\x90\x80\x80", "\"\\xf8\\x90\\x80\\x80\""},  // no lead byte of a sequence
      {"\xe2\x82", "\"\\xe2\\x82\""},                    // cut short
  };
  for (const Row& row : rows) EXPECT_EQ(Quote(row.text), row.want) << row.want;
}

}  // namespace
}  // namespace platform::strconv
