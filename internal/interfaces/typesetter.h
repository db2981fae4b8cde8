#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace interfaces {

// What the author writes an article's text in.
enum class TextFormat { kHTML, kMarkdown };

// Turns the author's text into the HTML readers get, once, when it is
// stored or previewed. Safe for many threads.
class Typesetter {
 public:
  virtual ~Typesetter() = default;

  // Markdown is rendered (raw HTML in it kept); HTML is kept as written. In
  // both, each code block marked with a known language is highlighted,
  // unless it holds markup already. Waits for helper programs: refused
  // (AboutToBlock), ErrBusy.
  virtual platform::Result<std::string> Typeset(std::string_view text, TextFormat format) const = 0;
};

}  // namespace interfaces
