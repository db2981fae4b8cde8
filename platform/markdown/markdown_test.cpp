// The library itself renders each row; the rows pin what authors rely on.
#include "platform/markdown/markdown.h"

#include <gtest/gtest.h>

namespace platform::markdown {
namespace {

// One row: the Markdown in `source` must give exactly `html`. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct Case {
  const char* name;
  const char* source;
  const char* html;
};

class MarkdownTest : public testing::TestWithParam<Case> {};

// Runs once for each row and compares the whole output, so even a changed line feed in the
// library's rendering shows up.
TEST_P(MarkdownTest, RendersAsGitHubDoes) {
  auto html = ToHTML(GetParam().source);
  // Stops here on a failure, since the next check dereferences the result.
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

}  // namespace
}  // namespace platform::markdown
