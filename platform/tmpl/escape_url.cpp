#include "platform/base/hex.h"
#include "platform/base/text.h"
#include "platform/tmpl/detail/escape_table.h"
#include "platform/tmpl/detail/escapers.h"

// URLs: schemes that may be followed, and percent-encoding.
namespace platform::tmpl::detail {

namespace {

// Reserved characters a URL keeps as they are; ' ( ) are encoded too so that
// the URL stays inside single-quoted attributes and CSS url(...).
bool keptReserved(unsigned char c) {
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool URLKeeps(unsigned char c) { return Unreserved(c) || keptReserved(c); }

bool SafeURL(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.substr(0, colon).find('/') != std::string_view::npos) return true;
  const std::string scheme = ToLower(s.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool SafeInScheme(std::string_view s) {
  const std::size_t mark = s.find_first_of(":/?#");
  return mark == std::string_view::npos || s[mark] != ':';
}

namespace {

// Copies runs of bytes that `keep` allows, percent-encoding the others; with
// `escapes`, a valid %XX is kept too.
template <class Keep>
void percentEncode(std::string& out, std::string_view s, Keep keep, bool escapes) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (keep(c)) continue;
    if (escapes && c == '%' && i + 2 < s.size() && hex::IsDigit(s[i + 1]) && hex::IsDigit(s[i + 2])) continue;
    out.append(s.data() + run, i - run);
    out += '%';
    hex::Append(out, c);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace

void NormalizeURL(std::string& out, std::string_view s) { percentEncode(out, s, URLKeeps, true); }

void EscapeURL(std::string& out, std::string_view s) { percentEncode(out, s, Unreserved, false); }

}  // namespace platform::tmpl::detail
