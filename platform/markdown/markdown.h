#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

// GitHub-flavoured Markdown to HTML: tables, fenced code, strikethrough,
// autolinks, task lists and footnotes. Raw HTML in the source is kept, so
// the source must come from someone trusted to publish markup.
namespace platform::markdown {

// Bounds on the tables of one text. The library's table extension takes
// time that grows with the square of what it reads: a row's cells are kept in
// a list it walks to its end for each new one, the HTML of a cell counts its
// siblings to learn its column, and a row of dashes under a paragraph reads
// the whole paragraph again for its header, a step back to the paragraph's
// start for each cell. Rows beyond the bounds come out as plain text.
inline constexpr std::size_t kMaxTableColumns = 128;    // the '|' of a row; no article needs more
inline constexpr std::size_t kMaxTableCells = 100'000;  // about a microsecond each, filled-in ones too
// Bytes read in search of header rows, each byte once per cell of its
// paragraph: about a quarter of a second.
inline constexpr std::uint64_t kMaxHeaderSearch = 500'000'000;

// What rendering left out to stay within its bounds.
struct Report {
  bool tablesCut = false;  // rows of tables beyond the bounds above came out as plain text
};

// The HTML of `source`. A fenced block's language becomes the class
// "language-X" of its <code> element. Fails only when the library cannot
// allocate. `report`, when given, tells what was left out.
Result<std::string> ToHTML(std::string_view source, Report* report = nullptr);

}  // namespace platform::markdown
