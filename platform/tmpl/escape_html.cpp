/*
 * Keeps dynamic text from changing the structure of an HTML tag. Unquoted values are escaped
 * through a lookup table, and attribute names are passed or replaced whole. The name filter relies
 * on the same classification that says whether an attribute's value is a script, a style, a URL, a
 * source set or plain text. Character references can also be turned back into the characters they
 * stand for.
 */
#include <charconv>
#include <cstdint>

#include "platform/base/html.h"
#include "platform/base/text.h"
#include "platform/base/utf8.h"
#include "platform/tmpl/detail/escape_table.h"
#include "platform/tmpl/detail/escapers.h"

// HTML: unquoted attribute values, attribute names and how their values are
// read, and character references. Element text and quoted values are
// platform::html's.
namespace platform::tmpl::detail {

namespace {

// Starts from the shared reference table and adds the characters that matter only without quotes:
// whitespace would end the value, so "a b" becomes "a&#32;b".
constexpr Table unquotedTable() {
  Table t = html::kReferences;
  t['\t'] = "&#9;";
  t['\n'] = "&#10;";
  t['\v'] = "&#11;";
  t['\f'] = "&#12;";
  t['\r'] = "&#13;";
  t[' '] = "&#32;";
  t['='] = "&#61;";
  t['`'] = "&#96;";
  return t;
}

constexpr Table kUnquoted = unquotedTable();
constexpr auto kUnquotedSpecial = Special<false>::of(kUnquoted);

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};
constexpr NamedEntity kEntities[] = {
    {"amp", "&"},      {"lt", "<"},    {"gt", ">"},     {"quot", "\""},  {"apos", "'"}, {"nbsp", "\xC2\xA0"},
    {"colon", ":"},    {"sol", "/"},   {"lpar", "("},   {"rpar", ")"},   {"semi", ";"}, {"Tab", "\t"},
    {"NewLine", "\n"}, {"comma", ","}, {"period", "."}, {"equals", "="}, {"num", "#"},  {"quest", "?"},
    {"grave", "`"},    {"bsol", "\\"}, {"excl", "!"},   {"percnt", "%"},
};

}  // namespace

const Table& UnquotedTable() { return kUnquoted; }

// An empty value still writes a placeholder; with nothing after the equals sign, an HTML parser
// would take the next attribute as the value.
void EscapeUnquoted(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += kUnsafe;
    return;
  }
  EscapeWith<false>(out, s, kUnquoted, kUnquotedSpecial, utf8::kReplacement);
}

void FilterName(std::string& out, std::string_view s) {
  bool ok = !s.empty();
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (!AlphaNumeric(b) && c != '-' && c != '_') ok = false;
  }
  // Only names whose values are plain text pass, so "title" is kept while "onclick", "style" and
  // "href" are replaced.
  if (ok && AttrTypeOf(s) != AttrType::Plain) ok = false;
  // Plain text, yet read as a page's encoding, a refresh to a URL, a document
  // or the kind of a script or a link.
  for (std::string_view unsafe :
       {"accept-charset", "charset", "content", "http-equiv", "language", "rel", "srcdoc", "type"}) {
    if (ok && EqualFold(s, unsafe)) ok = false;
  }
  out += ok ? s : kUnsafe;
}

// Decodes in a single pass and never rereads its output: "&amp;lt;" gives "&lt;", not "<".
// Unrecognised references stay as written.
std::string DecodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      int base = 10;
      if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) {
        base = 16;
        ++j;
      }
      std::uint32_t r = 0;
      auto res = std::from_chars(s.data() + j, s.data() + s.size(), r, base);
      // No digits means no reference, so the "&" is copied as is. A number too large for r leaves
      // it 0 while the digits are still consumed, and so yields U+FFFD, as "&#0;" does.
      if (res.ptr != s.data() + j) {
        utf8::Append(out, r == 0 ? 0xFFFD : r);
        i = static_cast<std::size_t>(res.ptr - s.data());
        if (i < s.size() && s[i] == ';') ++i;
        continue;
      }
    } else {
      bool found = false;
      for (const auto& e : kEntities) {
        // The match is case-sensitive and the semicolon optional, so "&ltb" decodes to "<b".
        if (s.substr(j, e.name.size()) == e.name) {
          out += e.text;
          i = j + e.name.size();
          if (i < s.size() && s[i] == ';') ++i;
          found = true;
          break;
        }
      }
      if (found) continue;
    }
    out += s[i++];
  }
  return out;
}

AttrType AttrTypeOf(std::string_view name) {
  std::string n = ToLower(name);
  if (n.starts_with("data-")) {
    n.erase(0, 5);
  } else if (const auto colon = n.find(':'); colon != std::string::npos) {
    if (n.substr(0, colon) == "xmlns") return AttrType::URL;
    // A namespace prefix is dropped before the tests below, so "xlink:href" is judged as "href".
    n.erase(0, colon + 1);
  }
  if (n.starts_with("on")) return AttrType::Script;
  if (n == "style") return AttrType::Style;
  // Must come before the search for "src" below, which would class "srcset" as a single URL.
  if (n.ends_with("srcset")) return AttrType::Srcset;
  for (std::string_view u :
       {"action", "archive", "background", "cite", "classid", "codebase", "data", "formaction", "href",
        "icon", "longdesc", "manifest", "poster", "profile", "src", "usemap", "xmlns", "ping"}) {
    if (n == u) return AttrType::URL;
  }
  if (n.find("src") != std::string::npos || n.find("uri") != std::string::npos ||
      n.find("url") != std::string::npos) {
    return AttrType::URL;
  }
  return AttrType::Plain;
}

}  // namespace platform::tmpl::detail
