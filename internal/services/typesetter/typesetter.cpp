/*
 * Turns Markdown or HTML text into HTML whose code blocks are coloured by a highlight program.
 * Markdown first goes through the Markdown library, and its output then takes the same path as
 * text given as HTML: through HighlightBlocks, bounded in blocks and in time. A bound that was
 * reached is named in the result's Reached, tables before highlighting, while a failure of either
 * stage ends the call with its error.
 */
#include "internal/services/typesetter/typesetter.h"

#include "platform/base/blocking.h"
#include "platform/highlight/highlight.h"
#include "platform/markdown/markdown.h"

namespace services::typesetter {

namespace {

namespace highlight = platform::highlight;

class cmarkTypesetter final : public interfaces::Typesetter {
 public:
  explicit cmarkTypesetter(std::string program) : program_(std::move(program)) {}

  platform::Result<interfaces::TypesetHTML> Typeset(const platform::ContextPtr& ctx, std::string_view text,
                                                    interfaces::TextFormat format) const override {
    // Even a long article takes a millisecond, but a hostile one up to a
    // second, which no event loop can spare.
    if (!platform::AboutToBlock()) return platform::Fail(platform::ErrBusy());
    interfaces::TypesetHTML out;
    std::string rendered;
    if (format == interfaces::TextFormat::kMarkdown) {
      platform::markdown::Report report;
      auto html = platform::markdown::ToHTML(text, &report);
      if (!html) return platform::Fail(std::move(html.error()));
      if (report.tablesCut) out.Reached.push_back(interfaces::Bound::kTables);
      rendered = std::move(*html);
      // `text` is only a view, so `rendered` is declared outside this block to keep the HTML alive
      // until HighlightBlocks has read it.
      text = rendered;
    }
    // Set while HighlightBlocks runs, so it is looked at only afterwards. It holds a single value:
    // at most one highlighting bound is reported.
    highlight::Reached reached = highlight::Reached::kNone;
    auto html = highlight::HighlightBlocks(
        text,
        highlight::Bounded(
            highlight::Program(program_, ctx),
            {.blocks = interfaces::kMaxHighlightedBlocks, .time = interfaces::kMaxHighlightTime}, reached));
    if (!html) return platform::Fail(std::move(html.error()));
    if (reached == highlight::Reached::kBlocks) out.Reached.push_back(interfaces::Bound::kHighlightedBlocks);
    if (reached == highlight::Reached::kTime) out.Reached.push_back(interfaces::Bound::kHighlightTime);
    out.HTML = std::move(*html);
    return out;
  }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<interfaces::Typesetter> Init(std::string highlightProgram) {
  return std::make_unique<cmarkTypesetter>(std::move(highlightProgram));
}

}  // namespace services::typesetter
