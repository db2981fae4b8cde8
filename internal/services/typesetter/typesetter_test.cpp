// The real Markdown library and the real highlight program together.
#include "internal/services/typesetter/typesetter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace services::typesetter {
namespace {

using interfaces::TextFormat;
using testing::HasSubstr;
using testing::StartsWith;

// Each test gets a fresh typesetter. Those that expect colours need the highlight program
// installed at this path.
class TypesetterTest : public testing::Test {
 protected:
  // A failure is recorded without ending the test, and "<error>" is returned so that the caller's
  // comparison fails on a readable text instead of reading an absent value.
  std::string typeset(std::string_view text, TextFormat format) {
    auto html = typesetter_->Typeset(platform::Context::Background(), text, format);
    EXPECT_TRUE(html) << html.error().Text();
    return html ? html->HTML : "<error>";
  }

  std::unique_ptr<interfaces::Typesetter> typesetter_ = Init("/usr/bin/highlight");
};

TEST_F(TypesetterTest, MarkdownWithHighlightedCode) {
  const std::string html =
      typeset("## Пример\n\n```go\nfunc main() {}\n```\n\n```\nplain\n```\n", TextFormat::kMarkdown);
  EXPECT_THAT(
      html,
      StartsWith("<h2>Пример</h2>\n<pre><code class=\"language-go\"><span class=\"hl kwa\">func</span>"));
  EXPECT_THAT(html, HasSubstr("<pre><code>plain\n</code></pre>")) << "no language, no colours";
  // Fed back as HTML, the Go block already holds spans and the other block names no language, so
  // neither may change.
  EXPECT_EQ(typeset(html, TextFormat::kHTML), html) << "highlighted code is left alone";
}

TEST_F(TypesetterTest, HTMLStaysAsWrittenButForCodeBlocks) {
  // Covers an entity, inline markup, a block without a language, and a block that names a language
  // but still comes back without colours.
  const std::string plain =
      "<p>Текст &amp; <b>разметка</b></p>\n<pre><code>x := 1</code></pre>\n<pre><code "
      "class=\"language-brainfuck\">+</code></pre>";
  EXPECT_EQ(typeset(plain, TextFormat::kHTML), plain) << "byte for byte";

  const std::string withCode = "<p>a</p><pre><code class=\"language-sql\">SELECT 1;</code></pre>";
  const std::string once = typeset(withCode, TextFormat::kHTML);
  EXPECT_EQ(once,
            "<p>a</p><pre><code class=\"language-sql\"><span class=\"hl kwa\">SELECT</span> <span class=\"hl "
            "num\">1</span><span class=\"hl opt\">;</span></code></pre>");
  EXPECT_EQ(typeset(once, TextFormat::kHTML), once) << "saving again changes nothing";
}

TEST_F(TypesetterTest, NamesTheBoundsItReached) {
  std::string text = "| a | b |\n|---|---|\n";
  for (int row = 0; row < 60'000; ++row) text += "| 1 | 2 |\n";
  const std::string block = "\n```go\nx := 1\n```\n";
  // With `<=` the loop adds one block more than the bound, so exactly one block, the last, must
  // stay plain.
  for (std::size_t i = 0; i <= interfaces::kMaxHighlightedBlocks; ++i) text += block;
  auto html = typesetter_->Typeset(platform::Context::Background(), text, TextFormat::kMarkdown);
  ASSERT_TRUE(html) << html.error().Text();
  // The order is part of the check: cut tables are noted after the Markdown stage, before
  // highlighting begins. The time bound must not appear, so the blocks have to be coloured within
  // it.
  EXPECT_EQ(html->Reached, (std::vector{interfaces::Bound::kTables, interfaces::Bound::kHighlightedBlocks}));
  EXPECT_THAT(html->HTML, testing::EndsWith("<pre><code class=\"language-go\">x := 1\n</code></pre>\n"))
      << "the last block plain";
  std::size_t coloured = 0;
  // A coloured block holds this text once, where the operator after x opens its span. The plain
  // last block has "x :=" and is not counted.
  for (std::size_t at = html->HTML.find("x <span class=\"hl opt\">"); at != std::string::npos;
       at = html->HTML.find("x <span class=\"hl opt\">", at + 1))
    ++coloured;
  EXPECT_EQ(coloured, interfaces::kMaxHighlightedBlocks);

  // The same typesetter again, to show that bounds reached in one call do not carry over into the
  // next.
  auto plain = typesetter_->Typeset(platform::Context::Background(), "x", TextFormat::kMarkdown);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->Reached.empty());
}

TEST_F(TypesetterTest, ACancelledTypesetStartsNoHighlighter) {
  const platform::ContextPtr gone = platform::Context::New();
  gone->Cancel();
  // The Markdown stage is given no context, so the cancellation has to surface from the
  // highlighting of this one block.
  auto html = typesetter_->Typeset(gone, "```go\nx := 1\n```\n", TextFormat::kMarkdown);
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().Is(platform::kCanceled));
}

}  // namespace
}  // namespace services::typesetter
