// An article's Markdown: rendering never fails badly, the HTML is valid
// UTF-8 whatever the source (the renderer has the library mend invalid
// bytes), and every element the HTML opens or closes is one the renderer
// writes itself or raw markup the author wrote: Markdown text never turns
// into a tag of its own, <script> least of all.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html_tokens.h"
#include "platform/markdown/markdown.h"
#include "utf8_strict.h"

namespace {

// The elements of GitHub-flavoured Markdown with tables, strikethrough,
// autolinks and task lists.
bool renderersOwn(std::string_view name) {
  for (std::string_view own : {"p",  "h1",         "h2",    "h3",    "h4", "h5",     "h6", "ul",  "ol",
                               "li", "blockquote", "pre",   "code",  "em", "strong", "a",  "img", "hr",
                               "br", "table",      "thead", "tbody", "tr", "th",     "td", "del", "input"}) {
    if (name == own) return true;
  }
  return false;
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool asciiName(std::string_view name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  auto html = platform::markdown::ToHTML(source);
  if (!html) std::abort();
  if (!fuzz::utf8::Decode(*html)) std::abort();
  const std::string written = lowerCase(source);
  for (const fuzz::html::Token& token : fuzz::html::Tokenize(*html)) {
    const bool tag =
        token.kind == fuzz::html::Token::Kind::StartTag || token.kind == fuzz::html::Token::Kind::EndTag;
    // Names the library had to mend (a NUL, invalid UTF-8) are not the author's bytes any more.
    if (!tag || renderersOwn(token.name) || !asciiName(token.name)) continue;
    if (written.find("<" + token.name) == std::string::npos &&
        written.find("</" + token.name) == std::string::npos)
      std::abort();
  }
  return 0;
}
