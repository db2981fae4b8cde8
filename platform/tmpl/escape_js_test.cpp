/*
 * Checks the JavaScript escapers against fixed rows of input and expected output. The three kinds
 * of literal go through ExpectRows; values of several kinds go through JSValue in a loop of their
 * own. Some characters appear in more than one test because the rules differ: a dollar sign and
 * braces pass in a string but not in a template or a regular expression.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/tmpl/detail/escapers.h"
#include "platform/tmpl/test/escape_rows.h"

namespace platform::tmpl::detail {
namespace {

using namespace std::string_view_literals;

// U+2028 and U+2029 count as line ends in JavaScript, and older engines refuse them inside a
// string literal. The last row makes sure that replacing a broken byte doesn't let the separator
// after it through unescaped.
TEST(EscapeJS, Strings) {
  ExpectRows(EscapeJSString, {
                                 {"plain", "post-1 $x {y}", "post-1 $x {y}"},
                                 {"quotes and markup", "\"'&<>", "\\u0022\\u0027\\u0026\\u003c\\u003e"},
                                 {"backslash and slash", "a\\b/c", "a\\\\b\\/c"},
                                 {"controls", "\n\t\x01\x7f", "\\n\\t\\u0001\\u007f"},
                                 {"NUL", "\0"sv, "\\u0000"},
                                 {"a grave accent", "`", "\\u0060"},
                                 {"line separators", "\xE2\x80\xA8x\xE2\x80\xA9", "\\u2028x\\u2029"},
                                 {"other characters", "\xD0\xB4\xE2\x82\xAC", "\xD0\xB4\xE2\x82\xAC"},
                                 {"broken UTF-8", "\xD0\xB4\xFF", "\xD0\xB4\\ufffd"},
                                 {"broken, then a separator", "\xFF\xE2\x80\xA8", "\\ufffd\\u2028"},
                             });
}

TEST(EscapeJS, TemplateLiterals) {
  ExpectRows(EscapeJSTemplate, {
                                   {"plain", "post-1", "post-1"},
                                   {"a substitution", "${x}", "\\u0024\\u007bx\\u007d"},
                                   {"a grave accent", "`", "\\u0060"},
                                   {"broken UTF-8", "\xFF", "\\ufffd"},
                               });
}

// The minus sign is escaped too, so that it can't form a range if the text lands in a character
// class.
TEST(EscapeJS, RegularExpressions) {
  ExpectRows(EscapeJSRegexp, {
                                 {"empty", "", "(?:)"},
                                 {"plain", "post", "post"},
                                 {"operators", "a.b*c+d?", "a\\.b\\*c\\+d\\?"},
                                 {"groups and classes", "(x)[^y]{2}", "\\(x\\)\\[\\^y\\]\\{2\\}"},
                                 {"alternatives and anchors", "a|b$-", "a\\|b\\$\\-"},
                                 {"a slash", "/", "\\/"},
                             });
}

// The map row gives k first but expects a< first: output follows the order of keys, not of
// insertion.
TEST(EscapeJS, ValuesAsLiterals) {
  const struct {
    const char* name;
    Value value;
    std::string_view want;
  } rows[] = {
      {"null", Value(), " null "},
      {"a boolean", Value(true), " true "},
      {"an integer", Value(-3), " -3 "},
      {"a float", Value(1.5), " 1.5 "},
      {"not a number", Value(std::nan("")), " null "},
      {"a text", Value("a\"</script>"), "\"a\\u0022\\u003c\\/script\\u003e\""},
      {"a list", Value(List{Value(1), Value("x")}), "[1,\"x\"]"},
      {"a map", Value(Map{{"k", Value(false)}, {"a<", Value()}}), "{\"a\\u003c\":null,\"k\":false}"},
  };
  for (const auto& row : rows) {
    // Each row needs a new string, because JSValue appends.
    std::string out;
    JSValue(out, row.value);
    EXPECT_EQ(out, row.want) << row.name;
  }
}

}  // namespace
}  // namespace platform::tmpl::detail
