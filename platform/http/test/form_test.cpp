/*
 * Checks the text conversions behind web forms: booleans, integers, percent-decoding, urlencoded
 * pairs and path-segment escaping. The parsers take the whole text or nothing, so bad input gives
 * an empty optional rather than a partial value. Escaping is checked against literals and by
 * decoding its output again.
 */
#include "platform/http/form.h"

#include <gtest/gtest.h>

namespace platform::http::form {
namespace {

TEST(Form, ParsesBooleans) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True", "on"})
    EXPECT_EQ(ParseBool(yes), true) << yes;
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(no), false) << no;
  for (const char* neither : {"", "yes", "ON", "tRUE", " 1", "2"})
    EXPECT_EQ(ParseBool(neither), std::nullopt) << neither;
}

TEST(Form, ParsesIntegers) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Row rows[] = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseInt(row.text), row.value) << row.text;
}

TEST(Form, UnescapesStrictlyOrLeniently) {
  // The flag turns '+' into a space; without it '+' stays. Hex digits count in either case.
  EXPECT_EQ(Unescape("a%2Fb+c", false), "a/b+c");
  EXPECT_EQ(Unescape("a%2fb+c", true), "a/b c");
  EXPECT_EQ(Unescape("%4", false), std::nullopt);
  EXPECT_EQ(Unescape("%g0", false), std::nullopt);
  // Bad escapes stay as they stand here: "%41%" becomes "A%". The empty piece in "&&" adds
  // nothing, "=x" has an empty name, and "b" has an empty value.
  const Values values = ParseURLEncoded("a=%zz&&=x&b&a=%41%");
  EXPECT_EQ(values.All("a"), (std::vector<std::string_view>{"%zz", "A%"}));
  EXPECT_EQ(values.All(""), (std::vector<std::string_view>{"x"}));
  ASSERT_NE(values.First("b"), nullptr);
  EXPECT_EQ(*values.First("b"), "");
}

TEST(Form, EscapesAPathSegment) {
  EXPECT_EQ(EscapePathSegment("go-1.22_x~Y"), "go-1.22_x~Y");
  EXPECT_EQ(EscapePathSegment("a b/c?d#e%f+g&"), "a%20b%2Fc%3Fd%23e%25f%2Bg%26");
  EXPECT_EQ(EscapePathSegment("тег"), "%D1%82%D0%B5%D0%B3");
  EXPECT_EQ(Unescape(EscapePathSegment("тег \xff/.."), false), "тег \xff/..");
}

}  // namespace
}  // namespace platform::http::form
