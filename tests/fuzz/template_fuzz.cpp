// A template and the texts of its values, split at the byte 0x1F: loading
// and rendering never fail badly, and no value changes the structure of the
// page it lands in. The page is rendered twice, with the fuzzed texts and with
// each text replaced by a harmless one of the same length, and an HTML
// tokenizer of the target's own must see the same tags, attributes, comments
// and raw-text elements in both. Where a value names an element or an
// attribute it gives it no other kind, and a URL attribute may carry a
// script scheme only where the template itself wrote one.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "html_tokens.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/tmpl/engine.h"
#include "platform/tmpl/value.h"

namespace tmpl = platform::tmpl;

namespace {

constexpr char kSeparator = '\x1f';
constexpr std::size_t kTexts = 3;
// The harmless text: a letter that makes a plain attribute name and a relative URL.
constexpr char kMarker = 'z';

// The directory the engine loads the template from: made once, removed when the process ends well.
const std::string& directory() {
  static const platform::TempDir dir("template-fuzz");
  static const std::string path = dir.Path().string();
  return path;
}

tmpl::Value valuesOf(const std::vector<std::string>& texts) {
  tmpl::List list(texts.begin(), texts.end());
  return tmpl::Value(tmpl::Map{{"a", texts[0]},
                               {"b", texts[1]},
                               {"c", texts[2]},
                               {"l", tmpl::Value(std::move(list))},
                               {"m", tmpl::Value(tmpl::Map{{"x", texts[0]}, {"y", texts[1]}})}});
}

bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the template's actions only print and test the truth of its values,
// so that both renders take the same branches, and stay small: comparisons
// and `index` look into a text, and big counts or calls that branch make
// renders that only take long.
bool printsOnly(std::string_view t) {
  int ranges = 0;
  int calls = 0;
  for (std::size_t open = t.find("{{"); open != std::string_view::npos; open = t.find("{{", open)) {
    const std::size_t close = t.find("}}", open);
    const std::string_view action =
        t.substr(open + 2, close == std::string_view::npos ? close : close - open - 2);
    if (action.find('\'') != std::string_view::npos) return false;
    for (std::size_t i = 0; i < action.size();) {
      if (!wordChar(action[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < action.size() && wordChar(action[end])) ++end;
      const std::string_view word = action.substr(i, end - i);
      if (i > 0 && action[i - 1] == '.') {
        i = end;
        continue;
      }
      for (std::string_view inspecting : {"eq", "ne", "lt", "le", "gt", "ge", "index"}) {
        if (word == inspecting) return false;
      }
      if (word == "range") ++ranges;
      if (word == "template" || word == "block") ++calls;
      if (word[0] >= '0' && word[0] <= '9' &&
          (word.size() > 1 || (end < action.size() && action[end] == '.')))
        return false;
      i = end;
    }
    if (close == std::string_view::npos) break;
    open = close + 2;
  }
  return ranges <= 3 && calls <= 1;
}

enum class AttrClass { Plain, Script, Style, URL };

AttrClass classOf(std::string_view name) {
  if (name.starts_with("on")) return AttrClass::Script;
  if (name == "style") return AttrClass::Style;
  for (std::string_view url : {"href", "src", "action", "formaction", "srcset", "poster", "cite", "data",
                               "background", "xmlns", "manifest", "ping", "longdesc", "usemap", "icon"}) {
    if (name == url) return AttrClass::URL;
  }
  return AttrClass::Plain;
}

// The scheme of a URL as a browser reads it, in lower case, when it is one
// that runs code.
std::string_view scriptScheme(std::string_view url) {
  std::string s;
  for (char c : url) {
    if (c == '\t' || c == '\n' || c == '\r' || (s.empty() && static_cast<unsigned char>(c) <= ' ')) continue;
    s += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (std::string_view scheme : {"javascript:", "vbscript:", "data:"}) {
    if (s.starts_with(scheme)) return scheme;
  }
  return {};
}

bool sameAttributes(const fuzz::html::Token& got, const fuzz::html::Token& want) {
  if (got.attributes.size() != want.attributes.size()) return false;
  for (std::size_t i = 0; i < got.attributes.size(); ++i) {
    const fuzz::html::Attribute& g = got.attributes[i];
    const fuzz::html::Attribute& w = want.attributes[i];
    // A value printed as an attribute's name names it, yet never gives it another kind.
    const bool named = w.name.find(kMarker) != std::string::npos;
    if (named ? classOf(g.name) != classOf(w.name) : g.name != w.name) return false;
    const std::string_view scheme = scriptScheme(g.value);
    if (classOf(g.name) == AttrClass::URL && !scheme.empty() && scriptScheme(w.value) != scheme) return false;
  }
  return true;
}

// An element's name as far as it matters: a value may name an element
// (<h{{.level}}>), yet only one without text or powers of its own.
std::string_view elementClass(std::string_view name) {
  for (std::string_view special :
       {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript",
        "plaintext", "object", "embed", "base", "meta", "link", "form", "svg", "math", "template"}) {
    if (name == special) return special;
  }
  return {};
}

bool sameStructure(std::string_view got, std::string_view want) {
  const auto a = fuzz::html::Tokenize(got);
  const auto b = fuzz::html::Tokenize(want);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool named = b[i].name.find(kMarker) != std::string::npos;
    if (a[i].kind != b[i].kind || !sameAttributes(a[i], b[i])) return false;
    if (named ? elementClass(a[i].name) != elementClass(b[i].name) : a[i].name != b[i].name) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(kSeparator);
  const std::string_view source = input.substr(0, split);
  std::vector<std::string> texts(kTexts);
  for (std::size_t i = 0, at = split; i < kTexts && at != std::string_view::npos; ++i) {
    const std::size_t next = input.find(kSeparator, at + 1);
    texts[i] = input.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    at = next;
  }
  if (!printsOnly(source)) return 0;

  std::ofstream(directory() + "/page.html", std::ios::binary | std::ios::trunc) << source;
  tmpl::Engine engine(directory());
  if (!engine.Load()) return 0;
  std::string got;
  if (!engine.Render(got, "page", valuesOf(texts))) return 0;
  std::vector<std::string> markers;
  for (const std::string& text : texts) markers.emplace_back(text.size(), kMarker);
  std::string want;
  if (!engine.Render(want, "page", valuesOf(markers))) return 0;
  if (!sameStructure(got, want)) std::abort();
  return 0;
}
