#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// What the author writes an article's text in.
enum class TextFormat { kHTML, kMarkdown };

// The highlighting of one text: the program takes about ten milliseconds a
// block, so a preview stays within seconds however many blocks it has.
inline constexpr std::size_t kMaxHighlightedBlocks = 200;
inline constexpr std::chrono::seconds kMaxHighlightTime{5};

// A bound a typeset reached: what lay beyond it was left plain.
enum class Bound {
  kTables,             // rows of large tables came out as plain text (see platform::markdown)
  kHighlightedBlocks,  // blocks after the first kMaxHighlightedBlocks have no colours
  kHighlightTime,      // blocks after kMaxHighlightTime of highlighting have no colours
};

struct TypesetHTML {
  std::string HTML;
  std::vector<Bound> Reached;  // in the order above
};

// Turns the author's text into the HTML readers get, once, when it is
// stored or previewed. Safe for many threads.
class Typesetter {
 public:
  virtual ~Typesetter() = default;

  // Markdown is rendered (raw HTML in it kept); HTML is kept as written. In
  // both, each code block marked with a known language is highlighted,
  // unless it holds markup already, within the bounds above. Long work,
  // always handed off the event loop: refused (AboutToBlock), ErrBusy. Once
  // `ctx` is cancelled no highlighting starts: ErrCanceled.
  virtual platform::Result<TypesetHTML> Typeset(const platform::ContextPtr& ctx, std::string_view text,
                                                TextFormat format) const = 0;
};

}  // namespace interfaces
