/*
 * Turns the value an Action prints into bytes at the end of the render's string. Print chooses by
 * the op's mode and the value's kind between two routes: bytes known to come out unchanged are
 * copied straight into room taken from Out, and the rest go through the op's escapers. That second
 * route appends to a std::string, so it has to call Out::Text first and Out::Resume before the
 * next raw write. The steps of a chain share two buffers per thread.
 */
#include "platform/tmpl/output.h"

#include <algorithm>
#include <charconv>

#include "platform/tmpl/sanitize.h"

namespace platform::tmpl::detail {

namespace {

constexpr std::uint8_t kWordFacts = TextFacts::kValid | TextFacts::kPlain | TextFacts::kWord;

void apply(std::string& out, Escaper e, std::string_view s) {
  switch (e) {
    case Escaper::HTML:
    case Escaper::RCDATA:
      EscapeHTML(out, s);
      break;
    case Escaper::Unquoted:
      EscapeUnquoted(out, s);
      break;
    case Escaper::Name:
      FilterName(out, s);
      break;
    case Escaper::URLNormalize:
      NormalizeURL(out, s);
      break;
    case Escaper::URLEscape:
      EscapeURL(out, s);
      break;
    // Only text is left at this point. A value keeps its kind when JSValue comes first in the
    // chain, where emitValue hands over the Value itself.
    case Escaper::JSValue:
      JSValue(out, Value(s));
      break;
    case Escaper::JSString:
      EscapeJSString(out, s);
      break;
    case Escaper::JSTemplate:
      EscapeJSTemplate(out, s);
      break;
    case Escaper::JSRegexp:
      EscapeJSRegexp(out, s);
      break;
    case Escaper::CSSString:
      EscapeCSSString(out, s);
      break;
    // The two filters judge a text as a whole and are handled in chainText. A Drop met as a later
    // step appends nothing, so the step after it gets an empty text.
    case Escaper::URLFilter:
    case Escaper::CSSValue:
    case Escaper::Drop:
      break;
  }
}

// Buffers for the steps between the first and the last, kept per thread so
// that a chain does not allocate.
struct Scratch {
  std::string a, b;
};

// Writes `text` through chain[i...].
void chainText(std::string& out, std::string_view text, std::span<const Escaper> chain, std::size_t i) {
  thread_local Scratch scratch;
  std::string& a = scratch.a;
  std::string& b = scratch.b;
  for (; i < chain.size(); ++i) {
    const Escaper e = chain[i];
    // A filter only keeps or swaps the view and needs no buffer. In the chain URLFilter,
    // URLNormalize, HTML, the filter picks the text, NormalizeURL writes to a, and EscapeHTML
    // writes from there straight to out.
    if (e == Escaper::URLFilter) {
      if (!SafeURL(text)) text = kUnsafeURL;
      continue;
    }
    if (e == Escaper::CSSValue) {
      if (!SafeCSSValue(text)) text = kUnsafe;
      continue;
    }
    if (i + 1 == chain.size()) {
      apply(out, e, text);
      return;
    }
    // The buffer is cleared before the step reads text, so it must not be the one text views.
    // Outside input goes to a, and later results alternate between b and a.
    std::string& next = text.data() == a.data() ? b : a;
    next.clear();
    apply(next, e, text);
    text = next;
  }
  out += text;
}

// Writes `v` through the escaping `chain`, the general way.
void emitValue(std::string& out, const Value& v, std::span<const Escaper> chain) {
  if (chain.empty()) {
    v.PrintTo(out);
    return;
  }
  if (chain[0] == Escaper::Drop) return;
  std::string a;
  // The value is markup already, so its HTML step is skipped and the chain goes on from 1. RCDATA
  // does not match here, so there the markup is escaped as text.
  if (chain[0] == Escaper::HTML && v.IsHTML()) {
    if (chain.size() == 1)
      out += v.AsText();
    else
      chainText(out, v.AsText(), chain, 1);
  } else if (chain[0] == Escaper::JSValue) {
    JSValue(a, v);
    chainText(out, a, chain, 1);
  } else if (v.IsText() || v.IsHTML()) {
    if ((v.Facts() & TextFacts::kPlain) && HTMLOnly(chain))
      out += v.AsText();
    else
      chainText(out, v.AsText(), chain, 0);
  } else {
    v.PrintTo(a);
    chainText(out, a, chain, 0);
  }
}

// `valid`: the text is known to be valid UTF-8, so only its special bytes need a look.
void htmlTo(Out& out, std::string_view s, bool valid) {
  while (!s.empty()) {
    const std::size_t n = PieceEnd(s, kHTMLPiece);
    char* d = out.Room(HTMLRoom(n));
    out.Advance(valid ? EscapeValidHTMLTo(d, s.substr(0, n)) : EscapeHTMLTo(d, s.substr(0, n)));
    s.remove_prefix(n);
  }
}

void intTo(Out& out, std::int64_t i, const Op& op) {
  // The digits go straight to the output, where the usual chains keep them.
  constexpr std::size_t kDigits = 20;
  // The longest number, -9223372036854775808, has 20 characters, so to_chars has room for any
  // int64 and cannot fail.
  char* d = out.Room(kDigits);
  char* const end = std::to_chars(d, d + kDigits, i).ptr;
  const std::string_view digits(d, static_cast<std::size_t>(end - d));
  if (op.html || KeptASCII(*op.kept, digits)) {
    out.Advance(end);
    return;
  }
  // The digits lie past the counted end of the output, where PrintSlowly may write or cut the
  // string, so it must read them from a copy.
  char copy[kDigits];
  std::memcpy(copy, d, digits.size());
  PrintSlowly(out, std::string_view(copy, digits.size()), true, op);
}

void generalTo(Out& out, const Value& v, const Op& op) {
  emitValue(out.Text(), v, op.node->escapers);
  out.Resume();
}

}  // namespace

bool HTMLOnly(std::span<const Escaper> chain) {
  return chain.size() == 1 && (chain[0] == Escaper::HTML || chain[0] == Escaper::RCDATA);
}

void PrintSlowly(Out& out, std::string_view s, bool valid, const Op& op) {
  if (op.html) {
    htmlTo(out, s, valid);
    return;
  }
  if (Unchanged(*op.kept, s)) {
    out.Put(s);
    return;
  }
  chainText(out.Text(), s, op.node->escapers, 0);
  out.Resume();
}

void Print(Out& out, const Value& v, const Op& op) {
  switch (op.mode) {
    case Op::Mode::Drop:
    case Op::Mode::None:
      return;
    case Op::Mode::General:
      // A text that needs no escaping becomes a script string by adding quotes: abc takes Room(5)
      // and comes out as "abc".
      if (op.script && (v.IsText() || v.IsHTML())) {
        const std::string_view s = v.AsText();
        if ((v.Facts() & op.enough) || KeptASCII(*op.kept, s)) {
          char* d = out.Room(s.size() + 2);
          *d = '"';
          std::memcpy(d + 1, s.data(), s.size());
          d[s.size() + 1] = '"';
          out.Advance(d + s.size() + 2);
          return;
        }
      }
      generalTo(out, v, op);
      return;
    case Op::Mode::Chain:
      break;
  }
  using K = Value::Kind;
  switch (v.kind()) {
    case K::HTML:
      // With op.trusted set, an HTML value skips the first escaper. Otherwise it is printed as
      // text.
      if (op.trusted) {
        if (op.node->escapers.size() == 1) {
          out.Put(v.AsText());
        } else {
          chainText(out.Text(), v.AsText(), op.node->escapers, 1);
          out.Resume();
        }
        return;
      }
      [[fallthrough]];
    case K::Text:
      PrintText(out, v.AsText(), v.Facts(), op);
      return;
    case K::Int:
      intTo(out, v.AsInt(), op);
      return;
    case K::Bool:
      PrintText(out, v.AsBool() ? "true" : "false", kWordFacts, op);
      return;
    default:
      generalTo(out, v, op);
      return;
  }
}

void Print(Out& out, const MemberView& m, const Op& op) {
  switch (m.kind) {
    case MemberView::Kind::Text:
      PrintText(out, m.text, m.facts, op);
      return;
    case MemberView::Kind::Int:
      intTo(out, m.i, op);
      return;
    case MemberView::Kind::Bool:
      PrintText(out, m.b ? "true" : "false", kWordFacts, op);
      return;
    case MemberView::Kind::Other:
      return;
  }
}

Out::Out(std::string& s, std::size_t expect) : s_(s), start_(s.size()) { open(s.size(), expect); }

Out::~Out() {
  // After Text without Resume, p_ is stale and the string already has its exact length, so cutting
  // at p_ would lose what was appended.
  if (open_) s_.resize(static_cast<std::size_t>(p_ - s_.data()));
}

std::string& Out::Text() {
  s_.resize(static_cast<std::size_t>(p_ - s_.data()));
  open_ = false;
  return s_;
}

void Out::Resume() { open(s_.size(), 0); }

void Out::open(std::size_t used, std::size_t more) {
  // The string takes all its capacity at once, unfilled: bytes past `used`
  // are written before anything reads them, or cut off at the end.
  s_.resize_and_overwrite(std::max(s_.capacity(), used + more + kSlack),
                          [](char*, std::size_t n) { return n; });
  p_ = s_.data() + used;
  end_ = s_.data() + s_.size();
  open_ = true;
}

void Out::grow(std::size_t n) {
  const auto used = static_cast<std::size_t>(p_ - s_.data());
  s_.resize(used);
  // Doubling keeps repeated growth cheap. With capacity 1000, used 950 and n 100, the choice is
  // between 2000 and 1114, so 2000 is reserved.
  s_.reserve(std::max(2 * s_.capacity(), used + n + kSlack));
  open(used, n);
}

void EscapeChain(std::string& out, std::string_view text, std::span<const Escaper> chain) {
  chainText(out, text, chain, 0);
}

}  // namespace platform::tmpl::detail
