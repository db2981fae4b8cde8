#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

// GitHub-flavoured Markdown to HTML: tables, fenced code, strikethrough,
// autolinks, task lists and footnotes. Raw HTML in the source is kept, so
// the source must come from someone trusted to publish markup.
namespace platform::markdown {

// The HTML of `source`. A fenced block's language becomes the class
// "language-X" of its <code> element. Fails only when the library cannot
// allocate.
Result<std::string> ToHTML(std::string_view source);

}  // namespace platform::markdown
