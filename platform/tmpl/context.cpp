/*
 * Tracks where in an HTML page a template's output stands, so that a value written there gets the
 * escaping the place needs. Advance runs static text through the step functions, each of which
 * consumes a run or a marker and returns the next context, and it appends the text to `out`,
 * dropping comments outside attribute values. For a value, Nudge settles the place, EscapersAt
 * picks the escapers and After gives the context behind it. Join merges the contexts of branches
 * that meet. Contexts are passed by value, and no state is kept between calls.
 */
#include "platform/tmpl/detail/context.h"

#include "platform/base/text.h"
#include "platform/tmpl/detail/escapers.h"

namespace platform::tmpl::detail {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdent(char c) {
  return isAlpha(c) || isDigit(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether `c` ends a tag name; an attribute name also ends at '='.
bool endsName(char c) { return isSpace(c) || c == '/' || c == '>'; }

bool isTagState(State s) {
  return s == State::TagName || s == State::Tag || s == State::AttrName || s == State::AfterName ||
         s == State::BeforeValue;
}

bool isComment(State s) {
  return s == State::HTMLCmt || s == State::JSBlockCmt || s == State::JSLineCmt || s == State::CSSBlockCmt;
}

std::string_view elementName(Element e) {
  switch (e) {
    case Element::Script:
      return "script";
    case Element::Style:
      return "style";
    case Element::Textarea:
      return "textarea";
    case Element::Title:
      return "title";
    case Element::None:
      break;
  }
  return {};
}

Element elementOf(std::string_view name) {
  for (Element e : {Element::Script, Element::Style, Element::Textarea, Element::Title}) {
    if (EqualFold(name, elementName(e))) return e;
  }
  return Element::None;
}

// The context right after the start tag of `e` ends.
EscapeContext contentOf(Element e) {
  EscapeContext c;
  c.element = e;
  switch (e) {
    case Element::Script:
      c.state = State::JS;
      break;
    case Element::Style:
      c.state = State::CSS;
      break;
    case Element::Textarea:
    case Element::Title:
      c.state = State::RCDATA;
      break;
    case Element::None:
      break;
  }
  return c;
}

// Keeps the element, which decides what content follows '>', and clears all that belonged to the
// last attribute, so that tags that differ only in past attributes compare equal in Join.
EscapeContext tagOf(EscapeContext c) {
  EscapeContext t;
  t.state = State::Tag;
  t.element = c.element;
  return t;
}

// The context at the start of the value of the attribute `c` is reading.
EscapeContext valueOf(EscapeContext c, Delim d) {
  c.delim = d;
  // Each value starts afresh: no URL part read yet and, in a script, a place where '/' opens a
  // regular expression. `attr` stays, as step needs it to tell a srcset from a single URL.
  c.url = URLPart::None;
  c.js = JSCtx::Regexp;
  switch (static_cast<AttrType>(c.attr)) {
    case AttrType::Plain:
      c.state = State::Attr;
      break;
    case AttrType::URL:
    case AttrType::Srcset:
      c.state = State::URL;
      break;
    case AttrType::Script:
      c.state = State::JS;
      break;
    case AttrType::Style:
      c.state = State::CSS;
      break;
  }
  return c;
}

}  // namespace

// A value among a tag's attributes stands for an attribute name, and one right after '=' starts an
// unquoted value: behind href= the result is State::URL with Delim::Space. Other contexts pass
// unchanged, so a second call alters nothing.
EscapeContext Nudge(EscapeContext c) {
  switch (c.state) {
    case State::TagName:
    case State::Tag:
    case State::AfterName:
      c.state = State::AttrName;
      c.attr = static_cast<std::uint8_t>(AttrType::Plain);
      break;
    case State::BeforeValue:
      c = valueOf(c, Delim::Space);
      break;
    default:
      break;
  }
  return c;
}

namespace {

bool inScheme(URLPart p) { return p == URLPart::None || p == URLPart::Scheme || p == URLPart::SchemeValue; }

// The states whose text may be a URL.
bool holdsURL(State s) {
  return s == State::URL || s == State::CSSURL || s == State::CSSDqURL || s == State::CSSSqURL ||
         s == State::CSSDqStr || s == State::CSSSqStr;
}

}  // namespace

// In JavaScript the value was an operand, so a '/' after it divides. In a URL not yet past its
// scheme, SchemeValue records that a value may have begun the scheme, which makes urlAfter refuse
// a ':' that follows.
EscapeContext After(EscapeContext at) {
  if (at.state == State::JS) at.js = JSCtx::DivOp;
  if (holdsURL(at.state) && inScheme(at.url)) at.url = URLPart::SchemeValue;
  return at;
}

// Merges the contexts at the ends of two branches into one that later text can go on from, or
// gives nullopt when there is none. A Dead branch does not reach the meeting point, so the other
// one decides.
std::optional<EscapeContext> Join(EscapeContext a, EscapeContext b) {
  if (a.state == State::Dead) return b;
  if (b.state == State::Dead) return a;
  if (a == b) return a;
  // A "<" left before, or a tag name left unfinished, by either branch holds for both.
  auto settled = [](EscapeContext x) {
    x.afterLt = false;
    if (x.state == State::TagName) x.state = State::Tag;
    return x;
  };
  EscapeContext c = settled(a);
  if (c == settled(b)) {
    c.afterLt = a.afterLt || b.afterLt;
    // TagName wins over Tag, so text after the branches must still begin with white space, '/' or
    // '>'.
    if (a.state == State::TagName || b.state == State::TagName) c.state = State::TagName;
    return c;
  }
  // Copying one field across tests whether the contexts differ in that field alone. A query in one
  // branch and a path in the other give Unknown, for which EscapersAt has no escapers; static text
  // such as "?a=" still leads out of it. The same test on `js` below gives an Unknown that is
  // refused only if a '/' comes before other code settles it.
  c = a;
  c.url = b.url;
  if (c == b) {
    // Still in the scheme part either way: the stricter of the two goes on.
    c.url = inScheme(a.url) && inScheme(b.url) ? std::max(a.url, b.url) : URLPart::Unknown;
    return c;
  }
  c = a;
  c.js = b.js;
  if (c == b) {
    c.js = JSCtx::Unknown;
    return c;
  }
  // An open tag and the name of a plain attribute, for example, both become AttrName here. Nudge
  // leaves its own results alone, so the recursion goes at most one level deep.
  const EscapeContext na = Nudge(a), nb = Nudge(b);
  if (!(na == a && nb == b)) return Join(na, nb);
  return std::nullopt;
}

namespace {

std::size_t spaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && isSpace(s[n])) ++n;
  return n;
}

// The part of a URL after the static text `s`. A ':' that ends a scheme a
// value may have begun gets why in `err`.
URLPart urlAfter(URLPart part, std::string_view s, std::string& err) {
  // From None, "/img/" gives PreQuery, "/find?q=" QueryOrFrag, "ht" Scheme, and blank text leaves
  // None. The ':' test must come first, so that ":a?b" after a value is refused and not taken for
  // a query. A ':' behind a '/', as in "/a:b", ends no scheme.
  const std::size_t mark = s.find_first_of(":/?#");
  if ((part == URLPart::SchemeValue || part == URLPart::Unknown) && mark != std::string_view::npos &&
      s[mark] == ':') {
    err = "a URL's scheme may not come from a value: " + std::string(s.substr(0, 32));
    return part;
  }
  if (s.find_first_of("?#") != std::string_view::npos) return URLPart::QueryOrFrag;
  if (!inScheme(part)) return part;
  if (mark != std::string_view::npos) return URLPart::PreQuery;
  if (part == URLPart::None && spaces(s) == s.size()) return part;
  return part == URLPart::None ? URLPart::Scheme : part;
}

// The same in a srcset, where white space and commas start another URL.
URLPart srcsetAfter(URLPart part, std::string_view s, std::string& err) {
  // From None, "a.png 2x, /b" is read as "a.png", "2x", an empty piece and "/b", and ends in
  // PreQuery. After a trailing comma or space the part is None, so a value there counts as the
  // start of a URL.
  while (true) {
    const std::size_t cut = s.find_first_of(" \t\n\f\r,");
    part = urlAfter(part, s.substr(0, cut), err);
    if (cut == std::string_view::npos) return part;
    part = URLPart::None;
    s.remove_prefix(cut + 1);
  }
}

// Whether a "/" after the JavaScript `run` starts a regular expression or a division.
JSCtx jsAfter(JSCtx prev, std::string_view run) {
  while (!run.empty() && isSpace(run.back())) run.remove_suffix(1);
  if (run.empty()) return prev;
  const char c = run.back();
  if (c == '+' || c == '-') {
    std::size_t n = 0;
    while (n < run.size() && run[run.size() - 1 - n] == c) ++n;
    // Pairs are taken as ++ or --, which end an operand: "a++" gives DivOp, while "a+" and "a+++"
    // give Regexp.
    return n % 2 == 1 ? JSCtx::Regexp : JSCtx::DivOp;
  }
  if (c == '.') return run.size() > 1 && isDigit(run[run.size() - 2]) ? JSCtx::DivOp : JSCtx::Regexp;
  if (c == ')' || c == ']') return JSCtx::DivOp;
  if (!isIdent(c)) return JSCtx::Regexp;
  std::size_t start = run.size();
  while (start > 0 && isIdent(run[start - 1])) --start;
  const std::string_view word = run.substr(start);
  // After these words an operand or a new statement may start, so "return /x/" holds a regular
  // expression while "total / x" divides.
  for (std::string_view k :
       {"break", "case", "continue", "delete", "do", "else", "finally", "in", "instanceof", "return", "throw",
        "try", "typeof", "void", "yield", "await", "new"}) {
    if (word == k) return JSCtx::Regexp;
  }
  return JSCtx::DivOp;
}

// The number of bytes consumed and the context behind them. `n` may be 0 when the context changes,
// which hands the same byte to another state's function.
struct Step {
  std::size_t n;
  EscapeContext c;
};

// Each step consumes either a run that leaves the state alone or one marker
// that changes it, so that comments can be left out exactly.
Step stepText(EscapeContext c, std::string_view s) {
  const std::size_t lt = s.find('<');
  if (lt == std::string_view::npos) return {s.size(), c};
  if (lt > 0) return {lt, c};
  if (s.starts_with("<!--")) {
    c.state = State::HTMLCmt;
    return {4, c};
  }
  std::size_t j = 1;
  const bool end = j < s.size() && s[j] == '/';
  if (end) ++j;
  if (j < s.size() && isAlpha(s[j])) {
    // As HTML reads it: every byte up to white space, '/' or '>'.
    std::size_t k = j;
    while (k < s.size() && !endsName(s[k])) ++k;
    EscapeContext t;
    // A name that runs to the end of `s` might still go on in the output, so it stays TagName
    // until the next text shows that it was whole.
    t.state = k == s.size() ? State::TagName : State::Tag;
    // An end tag carries no element, so the '>' of a closing script tag leads to plain text and
    // not into script content.
    t.element = end ? Element::None : elementOf(s.substr(j, k - j));
    return {k, t};
  }
  return {1, c};
}

Step stepTagName(EscapeContext c, std::string_view s, std::string& err) {
  if (!endsName(s[0])) err = "a tag name may not be split by an action: " + std::string(s.substr(0, 32));
  c.state = State::Tag;
  return {0, c};
}

Step stepTag(EscapeContext c, std::string_view s) {
  if (const std::size_t n = spaces(s)) return {n, c};
  if (s[0] == '>') return {1, contentOf(c.element)};
  if (s[0] == '/') return {1, c};
  // Starts at 1 so that a name has at least one byte, even when it begins with '=', and the loop
  // in Advance moves on.
  std::size_t k = 1;
  while (k < s.size() && !isSpace(s[k]) && s[k] != '=' && s[k] != '>' && s[k] != '/') ++k;
  c.state = State::AttrName;
  c.attr = static_cast<std::uint8_t>(AttrTypeOf(s.substr(0, k)));
  return {k, c};
}

// A text that starts in an attribute name follows an action or another text
// that ended in the name: the name's kind could not be told from its pieces.
Step stepAttrName(EscapeContext c, std::string_view s, std::string& err) {
  if (isSpace(s[0])) {
    c.state = State::AfterName;
    return {1, c};
  }
  if (s[0] == '=') {
    c.state = State::BeforeValue;
    return {1, c};
  }
  if (s[0] != '>' && s[0] != '/')
    err = "an attribute name may not be split by an action: " + std::string(s.substr(0, 32));
  return {0, tagOf(c)};
}

// A '=' after white space still belongs to the name before it. Anything else starts a new
// attribute or ends the tag, and tagOf drops the old name's type.
Step stepAfterName(EscapeContext c, std::string_view s) {
  if (const std::size_t n = spaces(s)) return {n, c};
  if (s[0] == '=') {
    c.state = State::BeforeValue;
    return {1, c};
  }
  return {0, tagOf(c)};
}

Step stepBeforeValue(EscapeContext c, std::string_view s) {
  if (const std::size_t n = spaces(s)) return {n, c};
  if (s[0] == '"') return {1, valueOf(c, Delim::Double)};
  if (s[0] == '\'') return {1, valueOf(c, Delim::Single)};
  if (s[0] == '>') return {0, tagOf(c)};
  // Nothing is consumed: setting `delim` makes Advance leave its inner loop and read the value
  // from this byte.
  return {0, valueOf(c, Delim::Space)};
}

Step stepJS(EscapeContext c, std::string_view s, std::string& err) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '"' || ch == '\'' || ch == '`' || ch == '/' || (ch == '<' && s.substr(i, 4) == "<!--")) break;
  }
  // The plain code ahead of a marker goes first, so that `js` is up to date when a '/' stands at
  // s[0]. In "a / b" the run "a " gives DivOp, and the '/' then sets Regexp, because an operand
  // must follow a division.
  if (i > 0) {
    c.js = jsAfter(c.js, s.substr(0, i));
    return {i, c};
  }
  switch (s[0]) {
    case '"':
      c.state = State::JSDqStr;
      return {1, c};
    case '\'':
      c.state = State::JSSqStr;
      return {1, c};
    case '`':
      c.state = State::JSTemplate;
      return {1, c};
    case '<':
      c.state = State::JSLineCmt;
      return {4, c};
    default:
      break;
  }
  if (s.substr(0, 2) == "//") {
    c.state = State::JSLineCmt;
    return {2, c};
  }
  if (s.substr(0, 2) == "/*") {
    c.state = State::JSBlockCmt;
    return {2, c};
  }
  switch (c.js) {
    case JSCtx::Regexp:
      c.state = State::JSRegexp;
      break;
    case JSCtx::DivOp:
      c.js = JSCtx::Regexp;
      break;
    case JSCtx::Unknown:
      err = "'/' could start a division or regexp: " + std::string(s.substr(0, 32));
      break;
  }
  return {1, c};
}

// A substitution in a template literal is code that is not followed.
std::string substitution(std::string_view s) {
  return "a template literal may not hold a ${...} substitution: " + std::string(s.substr(0, 32));
}

Step stepJSQuoted(EscapeContext c, std::string_view s, char quote, std::string& err) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (quote == '`' && s.substr(i, 2) == "${") {
      err = substitution(s.substr(i));
    } else if (s[i] == quote) {
      c.state = State::JS;
      c.js = JSCtx::DivOp;
      return {i + 1, c};
    }
  }
  return {s.size(), c};
}

Step stepJSRegexp(EscapeContext c, std::string_view s) {
  // Within square brackets a '/' is literal, so "[/]+/" ends at its last byte.
  bool inClass = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '[') {
      inClass = true;
    } else if (s[i] == ']') {
      inClass = false;
    } else if (s[i] == '/' && !inClass) {
      c.state = State::JS;
      c.js = JSCtx::DivOp;
      return {i + 1, c};
    }
  }
  return {s.size(), c};
}

Step stepUntil(EscapeContext c, std::string_view s, std::string_view close, State after, bool keepClose) {
  const std::size_t i = s.find(close);
  if (i == std::string_view::npos) return {s.size(), c};
  c.state = after;
  return {keepClose ? i : i + close.size(), c};
}

Step stepJSLineCmt(EscapeContext c, std::string_view s) {
  // The line break is left in `s` for Advance to write. Without it, "a//x" and a "b" on the next
  // line would become "ab".
  const std::size_t i = s.find_first_of("\n\r");
  if (i == std::string_view::npos) return {s.size(), c};
  c.state = State::JS;
  return {i, c};
}

std::size_t findURLOpen(std::string_view s) {
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    if (EqualFold(s.substr(i, 4), "url(") && (i == 0 || !isIdent(s[i - 1]))) return i;
  }
  return std::string_view::npos;
}

Step stepCSS(EscapeContext c, std::string_view s) {
  std::size_t i = s.find_first_of("\"'/");
  while (i != std::string_view::npos && s[i] == '/' && s.substr(i, 2) != "/*")
    i = s.find_first_of("\"'/", i + 1);
  const std::size_t u = findURLOpen(s);
  // Whichever marker comes first wins, so a "url(" inside a string or comment is not taken for
  // one. Text ahead of the marker is consumed by itself, and the next call finds the marker at
  // s[0].
  if (u != std::string_view::npos && (i == std::string_view::npos || u < i)) i = u;
  if (i == std::string_view::npos) return {s.size(), c};
  if (i > 0) return {i, c};
  c.url = URLPart::None;
  if (s[0] == '"') {
    c.state = State::CSSDqStr;
    return {1, c};
  }
  if (s[0] == '\'') {
    c.state = State::CSSSqStr;
    return {1, c};
  }
  if (s[0] == '/') {
    c.state = State::CSSBlockCmt;
    return {2, c};
  }
  // "url( 'a" consumes 4 + 1 + 1 = 6 bytes and goes to CSSSqURL, with "a" as the first byte of the
  // URL.
  std::size_t k = 4 + spaces(s.substr(4));
  if (k < s.size() && s[k] == '"') {
    c.state = State::CSSDqURL;
    ++k;
  } else if (k < s.size() && s[k] == '\'') {
    c.state = State::CSSSqURL;
    ++k;
  } else {
    c.state = State::CSSURL;
  }
  return {k, c};
}

Step stepCSSQuoted(EscapeContext c, std::string_view s, char quote, std::string& err) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == quote) {
      c.state = State::CSS;
      c.url = URLPart::None;
      return {i + 1, c};
    }
  }
  // The text ended inside the string, so the part of a possible URL is noted for the value or text
  // that comes next.
  c.url = urlAfter(c.url, s, err);
  return {s.size(), c};
}

Step stepCSSURL(EscapeContext c, std::string_view s, std::string& err) {
  const std::size_t i = s.find(')');
  if (i == std::string_view::npos) {
    c.url = urlAfter(c.url, s, err);
    return {s.size(), c};
  }
  c.state = State::CSS;
  c.url = URLPart::None;
  return {i + 1, c};
}

// `s` must not be empty, as several of these functions look at s[0]. Advance has already cut it at
// the end of the attribute value or the element's content, so states that look for no end of their
// own take all of it.
Step step(EscapeContext c, std::string_view s, std::string& err) {
  switch (c.state) {
    case State::Text:
      return stepText(c, s);
    case State::TagName:
      return stepTagName(c, s, err);
    case State::Tag:
      return stepTag(c, s);
    case State::AttrName:
      return stepAttrName(c, s, err);
    case State::AfterName:
      return stepAfterName(c, s);
    case State::BeforeValue:
      return stepBeforeValue(c, s);
    case State::URL:
      c.url = static_cast<AttrType>(c.attr) == AttrType::Srcset ? srcsetAfter(c.url, s, err)
                                                                : urlAfter(c.url, s, err);
      return {s.size(), c};
    case State::JS:
      return stepJS(c, s, err);
    case State::JSDqStr:
      return stepJSQuoted(c, s, '"', err);
    case State::JSSqStr:
      return stepJSQuoted(c, s, '\'', err);
    case State::JSTemplate:
      return stepJSQuoted(c, s, '`', err);
    case State::JSRegexp:
      return stepJSRegexp(c, s);
    case State::JSBlockCmt:
      return stepUntil(c, s, "*/", State::JS, false);
    case State::JSLineCmt:
      return stepJSLineCmt(c, s);
    case State::CSS:
      return stepCSS(c, s);
    case State::CSSDqStr:
    case State::CSSDqURL:
      return stepCSSQuoted(c, s, '"', err);
    case State::CSSSqStr:
    case State::CSSSqURL:
      return stepCSSQuoted(c, s, '\'', err);
    case State::CSSURL:
      return stepCSSURL(c, s, err);
    case State::CSSBlockCmt:
      return stepUntil(c, s, "*/", State::CSS, false);
    case State::HTMLCmt:
      return stepUntil(c, s, "-->", State::Text, false);
    case State::Attr:
    case State::RCDATA:
    case State::Dead:
      break;
  }
  return {s.size(), c};
}

// Where the end tag of `e` starts in `s`.
std::size_t findEndTag(std::string_view s, Element e) {
  const std::string_view name = elementName(e);
  for (std::size_t i = s.find("</"); i != std::string_view::npos; i = s.find("</", i + 2)) {
    // Once the name has matched in full, `after` is at most s.size(), so the equality test is
    // enough to guard s[after]. "</scripts>" fails on its second 's', and the search goes on.
    const std::size_t after = i + 2 + name.size();
    if (EqualFold(s.substr(i + 2, name.size()), name) &&
        (after == s.size() || isSpace(s[after]) || s[after] == '/' || s[after] == '>')) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether `s` ends in "</" and a part of the end tag of `e` that a value could finish.
bool endsInEndTag(std::string_view s, Element e) {
  // "</scr" qualifies for a script, and so does a bare "</", whose part is empty. The full
  // "</script" does not, because findEndTag already takes it as an end tag.
  const std::size_t lt = s.rfind("</");
  if (lt == std::string_view::npos) return false;
  const std::string_view part = s.substr(lt + 2), name = elementName(e);
  return part.size() < name.size() && EqualFold(part, name.substr(0, part.size()));
}

}  // namespace

// Returns the context behind `s`, or a message; after a failure `out` may already hold part of the
// text. Each round of the outer loop reads an attribute value, a stretch of markup, or an
// element's content up to its end tag.
std::expected<EscapeContext, std::string> Advance(EscapeContext c, std::string_view s, std::string& out) {
  std::string err;
  // The text before ended in "<" or the like. If nothing is written in between, a letter here
  // would complete a tag that was not read as one.
  if (c.afterLt && !s.empty() && (isAlpha(s[0]) || s[0] == '/' || s[0] == '!' || s[0] == '-'))
    return std::unexpected("a tag name may not be split by an action: " + std::string(s.substr(0, 32)));
  c.afterLt = false;
  // A "$" may have ended the text before.
  if (c.state == State::JSTemplate && DecodeEntities(s.substr(0, 8)).starts_with('{'))
    return std::unexpected(substitution(s));
  const std::string_view source = s;
  while (!s.empty()) {
    if (c.delim != Delim::None) {
      // An unquoted value ends at white space or '>', which stays in `s` for stepTag, while a
      // closing quote is copied and consumed here. Without an end in `s`, the value goes on in the
      // next text and `delim` stays set.
      const std::size_t end = c.delim == Delim::Double   ? s.find('"')
                              : c.delim == Delim::Single ? s.find('\'')
                                                         : s.find_first_of(" \t\n\f\r>");
      const std::string_view value = s.substr(0, end);
      // Character references are decoded first: onclick="f(&#39;x&#39;)" holds a string.
      const std::string decoded =
          value.find('&') == std::string_view::npos ? std::string() : DecodeEntities(value);
      std::string_view rest = decoded.empty() ? value : std::string_view(decoded);
      while (!rest.empty()) {
        const Step st = step(c, rest, err);
        if (!err.empty()) return std::unexpected(std::move(err));
        c = st.c;
        rest.remove_prefix(st.n);
      }
      // Written as in the source, with its character references and comments: decoding serves only
      // to follow the context.
      out += value;
      if (end == std::string_view::npos) return c;
      if (c.delim != Delim::Space) {
        out += s[end];
        s.remove_prefix(end + 1);
      } else {
        s.remove_prefix(end);
      }
      c = tagOf(c);
      continue;
    }
    std::string_view chunk = s;
    std::size_t close = std::string_view::npos;
    // The end tag is looked for before the content is read, since HTML ends a script there even
    // inside a JavaScript string.
    if (c.element != Element::None && !isTagState(c.state)) {
      close = findEndTag(s, c.element);
      chunk = s.substr(0, close);
    }
    std::size_t used = 0;
    while (used < chunk.size() && c.delim == Delim::None) {
      const Step st = step(c, chunk.substr(used), err);
      if (!err.empty()) return std::unexpected(std::move(err));
      const bool was = isComment(c.state), now = isComment(st.c.state);
      if (!was && !now) {
        out += chunk.substr(used, st.n);
      } else if (was && !now && (c.state == State::JSBlockCmt || c.state == State::CSSBlockCmt)) {
        out += ' ';
      }
      // A step without progress would repeat for ever, so the rest is copied as it is.
      if (st.n == 0 && st.c == c) {
        out += chunk.substr(used);
        used = chunk.size();
        break;
      }
      // Stops once the tag is left, so that the outer loop can look for the end tag of the element
      // just opened before its content is read.
      const bool tagEnds = isTagState(c.state) && !isTagState(st.c.state);
      c = st.c;
      used += st.n;
      if (tagEnds) break;
    }
    if (used < chunk.size()) {
      // An attribute value or an element's content starts: read it afresh.
      s.remove_prefix(used);
      continue;
    }
    if (close == std::string_view::npos) break;
    s.remove_prefix(close);
    c = EscapeContext{};
  }
  // What follows could make a tag or a comment: in element text after "<",
  // "</", "<!" or "<!-"; in a title or textarea after "<" (then "/title");
  // in the text of an element after the start of its end tag, and in
  // script after "<!-", which escapes its text.
  if (c.delim == Delim::None && !isTagState(c.state) && !isComment(c.state) && c.state != State::Dead) {
    const bool rcdata = c.state == State::RCDATA;
    c.afterLt = source.ends_with("</") || ((c.state == State::Text || rcdata) && source.ends_with('<')) ||
                (!rcdata && (source.ends_with("<!") || source.ends_with("<!-"))) ||
                (c.element != Element::None && endsInEndTag(source, c.element));
  }
  return c;
}

// Lists the escapers for a value at `c`, or gives nullopt in a URL whose part is unknown. Nudge
// has to come first: the other tag states are not handled here and would get Drop, like comments.
// In a double-quoted onclick the list is JSValue, then RCDATA.
std::optional<std::vector<Escaper>> EscapersAt(EscapeContext c) {
  std::vector<Escaper> e;
  switch (c.state) {
    case State::Text:
      e = {Escaper::HTML};
      break;
    case State::RCDATA:
      e = {Escaper::RCDATA};
      break;
    case State::AttrName:
      e = {Escaper::Name};
      break;
    case State::Attr:
      break;
    case State::URL:
    case State::CSSURL:
    case State::CSSDqURL:
    case State::CSSSqURL:
    case State::CSSDqStr:
    case State::CSSSqStr: {
      const bool str = c.state == State::CSSDqStr || c.state == State::CSSSqStr;
      switch (c.url) {
        case URLPart::None:
          e = {Escaper::URLFilter, str ? Escaper::CSSString : Escaper::URLNormalize};
          break;
        case URLPart::Scheme:
        case URLPart::SchemeValue:
          e = {Escaper::URLInScheme, str ? Escaper::CSSString : Escaper::URLNormalize};
          break;
        case URLPart::PreQuery:
          e = {str ? Escaper::CSSString : Escaper::URLNormalize};
          break;
        case URLPart::QueryOrFrag:
          e = {Escaper::URLEscape};
          break;
        case URLPart::Unknown:
          return std::nullopt;
      }
      break;
    }
    case State::JS:
      e = {Escaper::JSValue};
      break;
    case State::JSDqStr:
    case State::JSSqStr:
      e = {Escaper::JSString};
      break;
    case State::JSTemplate:
      e = {Escaper::JSTemplate};
      break;
    case State::JSRegexp:
      e = {Escaper::JSRegexp};
      break;
    case State::CSS:
      e = {Escaper::CSSValue};
      break;
    default:
      return std::vector<Escaper>{Escaper::Drop};
  }
  // The attribute's own escaper comes last, because a browser decodes character references before
  // it reads the JavaScript, CSS or URL in the value.
  if (c.delim == Delim::Double || c.delim == Delim::Single) e.push_back(Escaper::RCDATA);
  if (c.delim == Delim::Space) e.push_back(Escaper::Unquoted);
  return e;
}

// Names the state first, then the part of a URL, then the attribute or element around it, as in "a
// URL before its query in a double-quoted attribute".
std::string Describe(const EscapeContext& c) {
  std::string s;
  switch (c.state) {
    case State::Text:
      s = "text";
      break;
    case State::TagName:
      s = "a tag name";
      break;
    case State::Tag:
      s = "a tag";
      break;
    case State::AttrName:
      s = "an attribute name";
      break;
    case State::AfterName:
      s = "a tag after an attribute name";
      break;
    case State::BeforeValue:
      s = "a tag before an attribute value";
      break;
    case State::Attr:
      s = "an attribute value";
      break;
    case State::URL:
      s = "a URL";
      break;
    case State::JS:
      s = "JavaScript";
      break;
    case State::JSDqStr:
    case State::JSSqStr:
      s = "a JavaScript string";
      break;
    case State::JSTemplate:
      s = "a JavaScript template literal";
      break;
    case State::JSRegexp:
      s = "a JavaScript regular expression";
      break;
    case State::JSBlockCmt:
    case State::JSLineCmt:
      s = "a JavaScript comment";
      break;
    case State::CSS:
      s = "CSS";
      break;
    case State::CSSDqStr:
    case State::CSSSqStr:
      s = "a CSS string";
      break;
    case State::CSSDqURL:
    case State::CSSSqURL:
    case State::CSSURL:
      s = "a CSS url()";
      break;
    case State::CSSBlockCmt:
      s = "a CSS comment";
      break;
    case State::HTMLCmt:
      s = "an HTML comment";
      break;
    case State::RCDATA:
      s = "the text of <" + std::string(elementName(c.element)) + ">";
      break;
    case State::Dead:
      s = "unreachable code";
      break;
  }
  if (c.state == State::URL || c.state == State::CSSDqURL || c.state == State::CSSSqURL ||
      c.state == State::CSSURL) {
    switch (c.url) {
      case URLPart::None:
        s += " at its start";
        break;
      case URLPart::Scheme:
        s += " in its scheme";
        break;
      case URLPart::SchemeValue:
        s += " in its scheme after a value";
        break;
      case URLPart::PreQuery:
        s += " before its query";
        break;
      case URLPart::QueryOrFrag:
        s += " in its query or fragment";
        break;
      case URLPart::Unknown:
        s += " at an unknown part";
        break;
    }
  }
  if (c.afterLt) s += " after \"<\"";
  switch (c.delim) {
    case Delim::Double:
      s += " in a double-quoted attribute";
      break;
    case Delim::Single:
      s += " in a single-quoted attribute";
      break;
    case Delim::Space:
      s += " in an unquoted attribute";
      break;
    case Delim::None:
      if (c.element != Element::None && c.state != State::RCDATA) {
        s += " inside <" + std::string(elementName(c.element)) + ">";
      }
      break;
  }
  return s;
}

}  // namespace platform::tmpl::detail
