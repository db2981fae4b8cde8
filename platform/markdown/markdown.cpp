#include "platform/markdown/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::markdown {

namespace {

constexpr std::array kExtensions = {"table", "strikethrough", "autolink", "tasklist"};
// The first option lets raw HTML through to the output; the second replaces invalid UTF-8 with
// U+FFFD. Parser and renderer both get these options.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_VALIDATE_UTF8;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// The library keeps its extensions in a process-wide registry, filled
// without a lock.
void registerExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// What opens the line: the spaces of indentation and the marks of quotes.
std::string_view prefixOf(std::string_view line) {
  return line.substr(0, std::min(line.find_first_not_of(" \t>"), line.size()));
}

// Whether the library could read the line as the row of dashes under a
// table's header: dashes, colons, '|' and spaces after its prefix. A line of
// dashes alone is the underline of a heading or a rule, never a table's.
bool dashRow(std::string_view line) {
  const std::string_view rest = line.substr(prefixOf(line).size());
  return rest.find_first_not_of("-:| \t\v\f") == std::string_view::npos && rest.find('-') != rest.npos &&
         rest.find_first_of(":|") != rest.npos;
}

// `source` with an empty line put before each line from which on a table
// would cost more than the bounds allow, so that it and what follows is
// paragraph text; nothing when every table fits. Lines are told as the
// library splits them. Every line under a row of dashes, up to an empty
// one, is counted as a row, and every line of a paragraph as read by each
// search for a header, whichever of the library's readings holds.
std::optional<std::string> boundTables(std::string_view source) {
  std::optional<std::string> bounded;
  std::size_t copied = 0;  // of the source, into `bounded`
  std::size_t cellsLeft = kMaxTableCells;
  std::uint64_t searchLeft = kMaxHeaderSearch;
  std::size_t columns = 0;  // of the table the line may belong to; 0: none
  // The lines since the last empty one: their cells and bytes.
  std::uint64_t runCells = 0;
  std::uint64_t runBytes = 0;
  for (std::size_t at = 0; at < source.size();) {
    std::size_t end = source.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = source.size();
    const std::string_view line = source.substr(at, end - at);
    if (end < source.size()) end += source.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    const std::size_t start = std::exchange(at, end);
    if (blank(line)) {
      columns = 0;
      runCells = runBytes = 0;
      continue;
    }
    const std::size_t bars = static_cast<std::size_t>(std::ranges::count(line, '|'));
    const std::uint64_t cells = bars + 1;
    const std::uint64_t bytes = end - start;
    const bool header = runBytes > 0 && dashRow(line);
    const std::uint64_t search = header ? (runCells + cells) * (runBytes + bytes) : 0;
    const std::uint64_t rowCells = columns > 0 ? std::max<std::uint64_t>(cells, columns)
                                   : header    ? 2 * cells
                                               : 0;
    if ((columns > 0 || header) && (bars > kMaxTableColumns || rowCells > cellsLeft || search > searchLeft)) {
      if (!bounded) bounded.emplace();
      bounded->append(source.substr(copied, start - copied)).append(prefixOf(line)).append("\n");
      copied = start;
      columns = 0;
      runCells = cells;
      runBytes = bytes;
      continue;
    }
    if (header && columns == 0) columns = cells;
    cellsLeft -= rowCells;
    searchLeft -= search;
    runCells += cells;
    runBytes += bytes;
  }
  if (bounded) bounded->append(source.substr(copied));
  return bounded;
}

}  // namespace

Result<std::string> ToHTML(std::string_view source, Report* report) {
  const std::optional<std::string> bounded = boundTables(source);
  if (report != nullptr) report->tablesCut = bounded.has_value();
  if (bounded) source = *bounded;
  registerExtensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  if (!parser) return Fail("markdown: no memory for a parser");
  for (const char* name : kExtensions) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (extension == nullptr || cmark_parser_attach_syntax_extension(parser.get(), extension) == 0)
      return Fail("markdown: the extension \"" + std::string(name) + "\" is missing");
  }
  cmark_parser_feed(parser.get(), source.data(), source.size());
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  if (!document) return Fail("markdown: no memory for the document");
  char* html = cmark_render_html(document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()));
  if (html == nullptr) return Fail("markdown: no memory for the HTML");
  std::string out(html);
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

}  // namespace platform::markdown
