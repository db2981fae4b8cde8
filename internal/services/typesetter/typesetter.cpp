/*
 * Turns text into HTML with coloured code blocks: Markdown is converted to HTML first, HTML input
 * skips that step, and both then go through the same highlighting pass.
 */
#include "internal/services/typesetter/typesetter.h"

#include "platform/highlight/highlight.h"
#include "platform/markdown/markdown.h"

namespace services::typesetter {

namespace {

class cmarkTypesetter final : public interfaces::Typesetter {
 public:
  explicit cmarkTypesetter(std::string program)
      : highlighter_(platform::highlight::Program(std::move(program))) {}

  platform::Result<std::string> Typeset(std::string_view text, interfaces::TextFormat format) const override {
    if (format == interfaces::TextFormat::kHTML)
      return platform::highlight::HighlightBlocks(text, highlighter_);
    auto html = platform::markdown::ToHTML(text);
    // A failed conversion is returned with its own error, and nothing is highlighted.
    if (!html) return html;
    return platform::highlight::HighlightBlocks(*html, highlighter_);
  }

 private:
  platform::highlight::Highlighter highlighter_;
};

}  // namespace

std::unique_ptr<interfaces::Typesetter> Init(std::string highlightProgram) {
  return std::make_unique<cmarkTypesetter>(std::move(highlightProgram));
}

}  // namespace services::typesetter
