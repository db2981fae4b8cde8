/*
 * Pins down, row by row, how text is made fit for HTML attributes and how character references are
 * read back. Rows hold a label, an input and the expected result. Two escapers are run through
 * ExpectRows, while the tests of attribute types and references loop over their rows themselves
 * and print the name of a row that fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/tmpl/detail/escapers.h"
#include "platform/tmpl/test/escape_rows.h"

namespace platform::tmpl::detail {
namespace {

using namespace std::string_view_literals;

// An empty value comes out as ZgotmplZ because, with nothing after the equals sign, the next
// attribute could be taken for the value. The NUL row needs the sv suffix, or its input would end
// at the NUL. Its expected text is split in two, since \xBD directly before b would be read as one
// longer hex escape.
TEST(EscapeHTML, UnquotedValues) {
  ExpectRows(EscapeUnquoted, {
                                 {"empty", "", "ZgotmplZ"},
                                 {"plain", "post-1", "post-1"},
                                 {"a blank", "a b", "a&#32;b"},
                                 {"equals and grave accents", "x=`y`", "x&#61;&#96;y&#96;"},
                                 {"white space", "\t\n\r\f\v", "&#9;&#10;&#13;&#12;&#11;"},
                                 {"markup", "<&>\"'", "&lt;&amp;&gt;&#34;&#39;"},
                                 {"NUL", "a\0b"sv,
                                  "a\xEF\xBF\xBD"
                                  "b"},
                                 {"broken UTF-8", "\xD0\xB4\xFF", "\xD0\xB4\xEF\xBF\xBD"},
                             });
}

// An attribute name can't be escaped in HTML, so a refused one is replaced whole.
TEST(EscapeHTML, AttributeNames) {
  ExpectRows(FilterName, {
                             {"plain", "title", "title"},
                             {"data", "data-x_1", "data-x_1"},
                             {"empty", "", "ZgotmplZ"},
                             {"a blank", "a b", "ZgotmplZ"},
                             {"an event handler", "onclick", "ZgotmplZ"},
                             {"a URL", "href", "ZgotmplZ"},
                             {"a style", "style", "ZgotmplZ"},
                             {"an encoding in any case", "CharSet", "ZgotmplZ"},
                             {"a refresh", "http-equiv", "ZgotmplZ"},
                         });
}

TEST(EscapeHTML, AttributeTypes) {
  const struct {
    std::string_view name;
    AttrType type;
  } rows[] = {
      {"title", AttrType::Plain},        {"class", AttrType::Plain},  {"href", AttrType::URL},
      {"HREF", AttrType::URL},           {"data-src", AttrType::URL}, {"xlink:href", AttrType::URL},
      {"xmlns:x", AttrType::URL},        {"imageurl", AttrType::URL}, {"onclick", AttrType::Script},
      {"data-onload", AttrType::Script}, {"style", AttrType::Style},  {"srcset", AttrType::Srcset},
  };
  for (const auto& row : rows) EXPECT_EQ(AttrTypeOf(row.name), row.type) << row.name;
}

// In &colon&#58x the name ends without a semicolon and the number 58 ends at x, which is no
// decimal digit, hence ::x.
TEST(EscapeHTML, CharacterReferences) {
  const EscapeRow rows[] = {
      {"named", "a&amp;b&lt;&gt;", "a&b<>"}, {"decimal", "&#39;", "'"},
      {"hexadecimal", "&#x27;&#X41;", "'A"}, {"without a semicolon", "&colon&#58x", "::x"},
      {"NUL", "&#0;", "\xEF\xBF\xBD"},       {"a surrogate", "&#xD800;", "\xEF\xBF\xBD"},
      {"unknown", "&unknown;", "&unknown;"}, {"no digits", "&#;", "&#;"},
  };
  for (const EscapeRow& row : rows) EXPECT_EQ(DecodeEntities(row.text), row.want) << row.name;
}

}  // namespace
}  // namespace platform::tmpl::detail
