/*
 * Turns Markdown into HTML through the cmark-gfm C library. A call makes its own parser, attaches
 * the extensions, feeds the source in one piece and renders the finished tree, so calls share
 * nothing but the library's registry. Smart pointers release the parser and the tree on each
 * return path.
 */
#include "platform/markdown/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <array>
#include <memory>
#include <mutex>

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

}  // namespace

Result<std::string> ToHTML(std::string_view source) {
  registerExtensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  if (!parser) return Fail("markdown: no memory for a parser");
  for (const char* name : kExtensions) {
    // The lookup finds only registered extensions, which is why registerExtensions has to run
    // first.
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (extension == nullptr || cmark_parser_attach_syntax_extension(parser.get(), extension) == 0)
      return Fail("markdown: the extension \"" + std::string(name) + "\" is missing");
  }
  cmark_parser_feed(parser.get(), source.data(), source.size());
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  if (!document) return Fail("markdown: no memory for the document");
  // The extension list belongs to the parser, so the parser must stay alive until rendering is
  // done.
  char* html = cmark_render_html(document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()));
  if (html == nullptr) return Fail("markdown: no memory for the HTML");
  std::string out(html);
  // The library allocated the text, so its own allocator must release it, after the copy above.
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

}  // namespace platform::markdown
