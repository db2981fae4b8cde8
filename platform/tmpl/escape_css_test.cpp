/*
 * Pins down the two CSS escapers with tables of labelled rows: a label, an input and the expected
 * outcome. The value check is matched against "yes" or "no", the string escaper against its exact
 * output. Inputs holding a NUL are written as string_view literals, since a plain literal
 * converted to a view would end at the NUL.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/tmpl/detail/escapers.h"
#include "platform/tmpl/test/escape_rows.h"

namespace platform::tmpl::detail {
namespace {

using namespace std::string_view_literals;

TEST(EscapeCSS, Values) {
  // The rows "-webkit-box" and "a--b" together fix the hyphen rule: one passes, two in a row do
  // not. The empty value counts as accepted.
  ExpectAnswers(SafeCSSValue, {
                                  {"a colour", "red", "yes"},
                                  {"a hex colour", "#fff", "yes"},
                                  {"a length", "10px", "yes"},
                                  {"a prefix", "-webkit-box", "yes"},
                                  {"Cyrillic", "\xD0\xB4", "yes"},
                                  {"empty", "", "yes"},
                                  {"a semicolon", "a;b", "no"},
                                  {"a function", "url(x)", "no"},
                                  {"a comment", "a/**/b", "no"},
                                  {"a backslash escape", "\\65xpression", "no"},
                                  {"an expression in any case", "EXPRESSION", "no"},
                                  {"a binding", "MozBinding", "no"},
                                  {"a double hyphen", "a--b", "no"},
                                  {"a line break", "a\nb", "no"},
                                  {"NUL", "a\0"sv, "no"},
                                  {"broken UTF-8", "\xFF", "no"},
                              });
}

TEST(EscapeCSS, QuotedStrings) {
  // The space after an escape appears only where it is needed: "a\"b" gains one because b is a hex
  // digit, while "a\"x" does not. For "& " the output has two spaces, the first ending the escape
  // and the second being the input's own.
  ExpectRows(EscapeCSSString, {
                                  {"plain", "abc def", "abc def"},
                                  {"quotes", "\"'", "\\22\\27"},
                                  {"a hex digit after an escape", "a\"b", "a\\22 b"},
                                  {"another letter after an escape", "a\"x", "a\\22x"},
                                  {"a blank after an escape", "& ", "\\26  "},
                                  {"a line break", "\n", "\\a"},
                                  {"an end tag", "</style>", "\\3c\\2fstyle\\3e"},
                                  {"NUL", "\0"sv, "\\fffd"},
                                  {"broken UTF-8", "\xFF", "\\fffd"},
                                  {"the replacement character", "\xEF\xBF\xBD", "\\fffd"},
                                  {"Cyrillic", "\xD0\xB4", "\xD0\xB4"},
                              });
}

}  // namespace
}  // namespace platform::tmpl::detail
