// The real Markdown library and the real highlight program together.
#include "internal/services/typesetter/typesetter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace services::typesetter {
namespace {

using interfaces::TextFormat;
using testing::HasSubstr;
using testing::StartsWith;

class TypesetterTest : public testing::Test {
 protected:
  // A failure is recorded but does not stop the test, so a marker that no expectation matches
  // stands in for the missing HTML.
  std::string typeset(std::string_view text, TextFormat format) {
    auto html = typesetter_->Typeset(text, format);
    EXPECT_TRUE(html) << html.error().Text();
    return html.value_or("<error>");
  }

  // The tests need the program installed at this path. GoogleTest builds a new fixture, and so a
  // new typesetter, for each test.
  std::unique_ptr<interfaces::Typesetter> typesetter_ = Init("/usr/bin/highlight");
};

TEST_F(TypesetterTest, MarkdownWithHighlightedCode) {
  const std::string html =
      typeset("## Пример\n\n```go\nfunc main() {}\n```\n\n```\nplain\n```\n", TextFormat::kMarkdown);
  EXPECT_THAT(
      html,
      StartsWith("<h2>Пример</h2>\n<pre><code class=\"language-go\"><span class=\"hl kwa\">func</span>"));
  EXPECT_THAT(html, HasSubstr("<pre><code>plain\n</code></pre>")) << "no language, no colours";
  // The output is fed back as HTML: spans already in a code block must not be coloured or escaped
  // a second time.
  EXPECT_EQ(typeset(html, TextFormat::kHTML), html) << "highlighted code is left alone";
}

// The first block names no language and the second one that gets no colours here, so both must
// come back unchanged, entities and line breaks included.
TEST_F(TypesetterTest, HTMLStaysAsWrittenButForCodeBlocks) {
  const std::string plain =
      "<p>Текст &amp; <b>разметка</b></p>\n<pre><code>x := 1</code></pre>\n<pre><code "
      "class=\"language-brainfuck\">+</code></pre>";
  EXPECT_EQ(typeset(plain, TextFormat::kHTML), plain) << "byte for byte";

  // Only the inside of the code element may change; the paragraph and the tags around it stay.
  const std::string withCode = "<p>a</p><pre><code class=\"language-sql\">SELECT 1;</code></pre>";
  const std::string once = typeset(withCode, TextFormat::kHTML);
  EXPECT_EQ(once,
            "<p>a</p><pre><code class=\"language-sql\"><span class=\"hl kwa\">SELECT</span> <span class=\"hl "
            "num\">1</span><span class=\"hl opt\">;</span></code></pre>");
  EXPECT_EQ(typeset(once, TextFormat::kHTML), once) << "saving again changes nothing";
}

}  // namespace
}  // namespace services::typesetter
