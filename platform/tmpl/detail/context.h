#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tmpl/detail/ast.h"

// Where in an HTML document a template's output lands, as the static text
// around it tells, and which escaping a value printed there needs.
namespace platform::tmpl::detail {

enum class State : std::uint8_t {
  Text,
  TagName,  // a tag's name, cut short by the end of a text
  Tag,
  AttrName,
  AfterName,
  BeforeValue,
  Attr,
  URL,
  JS,
  JSDqStr,
  JSSqStr,
  JSTemplate,
  JSRegexp,
  JSBlockCmt,
  JSLineCmt,
  CSS,
  CSSDqStr,
  CSSSqStr,
  CSSDqURL,
  CSSSqURL,
  CSSURL,
  CSSBlockCmt,
  HTMLCmt,
  RCDATA,
  Dead,  // after {{break}} or {{continue}}: nothing here is reached
};
enum class Delim : std::uint8_t { None, Double, Single, Space };
// Scheme: text but no ':', '/', '?' or '#' yet; SchemeValue: the same, and a
// value printed there.
enum class URLPart : std::uint8_t { None, Scheme, SchemeValue, PreQuery, QueryOrFrag, Unknown };
enum class JSCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

struct EscapeContext {
  State state = State::Text;
  Delim delim = Delim::None;
  URLPart url = URLPart::None;
  JSCtx js = JSCtx::Regexp;
  std::uint8_t attr = 0;  // AttrType of the attribute being read
  Element element = Element::None;
  bool afterLt = false;  // the text ends in "<", "</" or the like, where a value could start a tag

  std::uint32_t Key() const {
    return static_cast<std::uint32_t>(state) | static_cast<std::uint32_t>(delim) << 8 |
           static_cast<std::uint32_t>(url) << 11 | static_cast<std::uint32_t>(js) << 14 |
           static_cast<std::uint32_t>(attr) << 17 | static_cast<std::uint32_t>(element) << 20 |
           static_cast<std::uint32_t>(afterLt) << 23;
  }
  friend bool operator==(const EscapeContext&, const EscapeContext&) = default;
};

// Words for a context in messages: "URL in a double-quoted attribute".
std::string Describe(const EscapeContext& c);

// The context after the static text `s` read from `c`; `out` receives the
// text without its comments. A text that cannot be read gets why.
std::expected<EscapeContext, std::string> Advance(EscapeContext c, std::string_view s, std::string& out);

// Where a value printed at `c` lands: after "=" it starts an unquoted
// attribute value, in a tag it is an attribute name.
EscapeContext Nudge(EscapeContext c);

// The context after a value printed at `at` (already nudged).
EscapeContext After(EscapeContext at);

// The escaping of a value printed at `c` (already nudged); none in an
// ambiguous part of a URL.
std::optional<std::vector<Escaper>> EscapersAt(EscapeContext c);

// The one context that two branches ending in `a` and `b` can go on from.
std::optional<EscapeContext> Join(EscapeContext a, EscapeContext b);

}  // namespace platform::tmpl::detail
