#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/context.h"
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
// letter case; other names are unknown without starting the program. Once
// `context` is cancelled no run starts, and the one running is killed: the
// text fails with ErrCanceled.
Highlighter Program(std::string path, ContextPtr context = nullptr);

// How much highlighting one text may have.
struct Bounds {
  std::size_t blocks = 0;           // blocks given colours
  std::chrono::nanoseconds time{};  // spent in the highlighter, all blocks together
};

// Which bound a text reached, leaving its later blocks plain.
enum class Reached { kNone, kBlocks, kTime };

// `highlighter` until the text reached one of `bounds`, then a highlighter
// that knows no language; `reached` says which bound that was. Both belong
// to one text: `reached` must outlive the highlighter.
Highlighter Bounded(Highlighter highlighter, Bounds bounds, Reached& reached);

}  // namespace platform::highlight
