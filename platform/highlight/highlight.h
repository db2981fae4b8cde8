#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

// Colours for code in HTML, added once when a text is stored: each code
// block that names its language, <pre><code class="language-X">, gets its
// tokens wrapped in <span class="hl ..."> elements for a stylesheet to colour.
namespace platform::highlight {

// The highlighted markup of `code` (plain text, not HTML) in `language`, or
// nothing when the language is not known.
using Highlighter =
    std::function<Result<std::optional<std::string>>(std::string_view language, std::string_view code)>;

// `html` with the content of every language-marked code block highlighted.
// A block whose content is markup already (such as the output of an earlier
// pass) or holds a character reference other than &lt; &gt; &amp; &quot;
// &apos; and numeric ones is left as it is, so a second pass changes
// nothing. A failing highlighter fails the whole text.
Result<std::string> HighlightBlocks(std::string_view html, const Highlighter& highlighter);

// The program of Debian's package "highlight" at `path`, run once per
// block (each run a block: AboutToBlock). Knows the languages of a table of
// common names (cpp, go, python, sql, bash, js, php, rust, ...), in any
// letter case; other names are unknown without starting the program.
Highlighter Program(std::string path);

}  // namespace platform::highlight
