// The library itself renders each row; the rows pin what authors rely on.
#include "platform/markdown/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace platform::markdown {
namespace {

// The name becomes part of the test's name, which may hold only letters, digits and underscores.
struct Case {
  const char* name;
  const char* source;
  const char* html;
};

class MarkdownTest : public testing::TestWithParam<Case> {};

// Compares the whole output, line feeds between blocks included, and leaves out the report
// argument. The assertion stops the test before a failed result is dereferenced.
TEST_P(MarkdownTest, RendersAsGitHubDoes) {
  auto html = ToHTML(GetParam().source);
  ASSERT_TRUE(html) << html.error().Text();
  EXPECT_EQ(*html, GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MarkdownTest,
    testing::Values(
        Case{"headings", "# Заголовок\n\n## Второй\n", "<h1>Заголовок</h1>\n<h2>Второй</h2>\n"},
        Case{"lists", "- a\n- b\n\n1. x\n2. y\n",
             "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ol>\n<li>x</li>\n<li>y</li>\n</ol>\n"},
        Case{"table", "| a | b |\n|---|:-:|\n| 1 | 2 |\n",
             "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"center\">b</th>\n</tr>\n</thead>\n<tbody>\n"
             "<tr>\n<td>1</td>\n<td align=\"center\">2</td>\n</tr>\n</tbody>\n</table>\n"},
        Case{"fenced_code_without_a_language", "```\nplain <x> & y\n```\n",
             "<pre><code>plain &lt;x&gt; &amp; y\n</code></pre>\n"},
        Case{"fenced_code_with_a_language", "```cpp\nint x = 1;\n```\n",
             "<pre><code class=\"language-cpp\">int x = 1;\n</code></pre>\n"},
        Case{"raw_HTML_kept",
             "<div class=\"note\">*raw*</div>\n\ntext <span>inline</span>\n\n<script>x()</script>\n",
             "<div class=\"note\">*raw*</div>\n<p>text <span>inline</span></p>\n<script>x()</script>\n"},
        Case{"autolinks", "see https://example.org and www.example.org\n",
             "<p>see <a href=\"https://example.org\">https://example.org</a> and "
             "<a href=\"http://www.example.org\">www.example.org</a></p>\n"},
        Case{"strikethrough", "~~gone~~\n", "<p><del>gone</del></p>\n"},
        Case{"task_list", "- [ ] todo\n- [x] done\n",
             "<ul>\n<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n"
             "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n</ul>\n"},
        Case{"text_is_escaped", "a & \"b\" < c\n", "<p>a &amp; &quot;b&quot; &lt; c</p>\n"},
        Case{"empty", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Searches on from one byte after each hit, so overlapping hits count: "aa" occurs twice in "aaa".
// "<tr>" cannot overlap itself.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sources the library would take minutes or hours for: a case that goes
// unbounded ends in the test's timeout.
TEST(TableBoundsTest, RowsBeyondTheBoundsArePlainText) {
  using testing::HasSubstr;
  using testing::Not;
  // Renders as 100 cells but has 101 bars, so the bounds count it as 102.
  const std::string row = repeat("| x ", 100) + "|\n";
  const std::string hundredColumns = repeat("| h ", 100) + "|\n" + repeat("|---", 100) + "|\n";
  // Has 129 bars, one more than the bound of 128.
  const std::string wide = repeat("x|", kMaxTableColumns + 1) + "\n";
  // A row counts as its '|' and one more, the header and its dashes as two rows.
  const std::size_t fitting = 1 + (kMaxTableCells - 2 * 102) / 102;
  // Owns its strings, unlike the outer Case, because the sources are built at run time.
  struct Case {
    const char* name;
    std::string source;
    bool cut;
    // The header counts, the row of dashes gives none. A table cut by the cell bound has 979:
    // header and dashes use 204 of 100,000 cells, the other 99,796 hold 978 rows of 102, and the
    // header adds one.
    std::size_t rows;  // <tr> elements
    std::vector<std::string> has;
  };
  // Each cut case reaches a bound in its own way. In the long paragraph, the dashes would cost
  // (20,002 + 2) cells times (40,004 + 4) bytes, about 800 million against a bound of 500 million,
  // so the empty line goes in before them and the header stays paragraph text. In the last case
  // the k-th pair costs 5k cells times 10k bytes; the sum passes the bound at the 311th pair, long
  // before the cells run out. It has no table at all, as two header cells never match three
  // columns of dashes. In the quote, the added line repeats the "> ", so the quote stays whole.
  const std::vector<Case> cases = {
      {"a table within the bounds",
       "x\n" + hundredColumns + repeat(row, 10),
       false,
       11,
       {"<p>x</p>\n<table>"}},
      {"5,000 rows of 100 columns",
       hundredColumns + repeat(row, 5000),
       true,
       fitting,
       {"</table>\n<p>| x | x |"}},
      {"more columns than the bound",
       wide + repeat("-|", kMaxTableColumns + 1) + "\n" + wide,
       true,
       0,
       {"<p>x|x|x|"}},
      {"a row wider than the bound",
       "a|b\n-|-\n1|2\n" + wide + "3|4\n",
       true,
       2,
       {"<td>2</td>\n</tr>\n</tbody>\n</table>\n<p>x|x|"}},
      {"a quote keeps its rows beyond the bound",
       "> " + hundredColumns.substr(0, hundredColumns.find('\n') + 1) + "> " +
           hundredColumns.substr(hundredColumns.find('\n') + 1) + repeat("> " + row, 2000),
       true,
       fitting,
       {"</table>\n<p>| x | x |", "</p>\n</blockquote>\n"}},
      {"a long paragraph searched for a header",
       repeat("x\n", 20'000) + "a|b\n-|-\n1|2\n",
       true,
       0,
       {"x\na|b</p>\n<p>-|-\n1|2</p>"}},
      {"rows of dashes under headers that never match", repeat("a|a\n-|-|-\n", 200'000), true, 0, {}},
  };
  for (const Case& c : cases) {
    Report report;
    auto html = ToHTML(c.source, &report);
    ASSERT_TRUE(html) << c.name << ": " << html.error().Text();
    // Checked apart from the row count, since a source without any table row may be cut or not.
    EXPECT_EQ(report.tablesCut, c.cut) << c.name;
    EXPECT_EQ(count(*html, "<tr>"), c.rows) << c.name;
    // Only the seams are compared: where a table closes and the plain text begins.
    for (const std::string& part : c.has) EXPECT_THAT(*html, HasSubstr(part)) << c.name;
  }
}

}  // namespace
}  // namespace platform::markdown
