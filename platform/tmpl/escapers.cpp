#include "platform/tmpl/detail/escapers.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/base/html.h"
#include "platform/base/utf8.h"
#include "platform/tmpl/detail/escape_table.h"

// The chain of escaping steps, what it keeps, and the facts of a text.
namespace platform::tmpl::detail {

namespace {

// What an ASCII byte allows a text holding it to be.
constexpr std::array<std::uint8_t, 128> kASCIIFacts = [] {
  std::array<std::uint8_t, 128> facts{};
  for (unsigned b = 0; b < 128; ++b) {
    facts[b] = TextFacts::kValid | (html::kReferences[b].empty() ? TextFacts::kPlain : 0) |
               (Unreserved(static_cast<unsigned char>(b)) ? TextFacts::kWord : 0);
  }
  return facts;
}();

}  // namespace

std::uint8_t ScanText(std::string_view s) {
  constexpr std::uint8_t kAll = TextFacts::kValid | TextFacts::kPlain | TextFacts::kWord;
  std::uint8_t facts = s.empty() ? kAll & ~TextFacts::kWord : kAll;
  // Short ASCII texts, the usual names and numbers, byte by byte.
  std::size_t i = 0;
  for (; i < s.size() && i < 32; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) break;
    facts &= kASCIIFacts[b];
  }
  if (i == s.size()) return facts;
  if (!html::Plain(s)) return utf8::Valid(s) ? TextFacts::kValid : 0;
  const bool word = (facts & TextFacts::kWord) &&
                    std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                                [](char c) { return Unreserved(static_cast<unsigned char>(c)); });
  return TextFacts::kValid | TextFacts::kPlain | (word ? TextFacts::kWord : 0);
}

namespace {

void keepOnly(KeptBytes& k, bool (*keep)(unsigned char)) {
  for (unsigned b = 0; b < 128; ++b) k[b] = k[b] && keep(static_cast<unsigned char>(b));
}

void dropReplaced(KeptBytes& k, const Table& table) {
  for (unsigned b = 0; b < 128; ++b) k[b] = k[b] && table[b].empty();
}

// What one step keeps, following the transformations of its language.
KeptBytes keptBy(Escaper e) {
  KeptBytes k;
  k.set();
  switch (e) {
    case Escaper::HTML:
    case Escaper::RCDATA:
      dropReplaced(k, html::kReferences);
      break;
    case Escaper::Unquoted:
      dropReplaced(k, UnquotedTable());
      break;
    case Escaper::URLFilter:
    case Escaper::URLInScheme:
      // Without a colon there is no scheme to refuse.
      keepOnly(k, [](unsigned char c) { return c != ':'; });
      break;
    case Escaper::URLNormalize:
      // A '%' is kept only before two hex digits: it is looked at on the long way.
      keepOnly(k, URLKeeps);
      break;
    case Escaper::URLEscape:
      keepOnly(k, Unreserved);
      break;
    case Escaper::JSString:
    case Escaper::JSTemplate:
    case Escaper::JSRegexp:
      dropReplaced(k, JSTable(e));
      break;
    case Escaper::CSSString:
      keepOnly(k, CSSStringKeeps);
      break;
    case Escaper::Name:
    case Escaper::JSValue:
    case Escaper::CSSValue:
    case Escaper::Drop:
      // Decided by the whole text, or never the text itself.
      k.reset();
      break;
  }
  return k;
}

}  // namespace

KeptBytes KeptBy(std::span<const Escaper> chain) {
  KeptBytes all;
  all.set();
  for (Escaper e : chain) all &= keptBy(e);
  return all;
}

namespace {

void apply(std::string& out, Escaper e, std::string_view s) {
  switch (e) {
    case Escaper::HTML:
    case Escaper::RCDATA:
      html::Escape(out, s);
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
    case Escaper::URLFilter:
    case Escaper::URLInScheme:
    case Escaper::CSSValue:
    case Escaper::Drop:
      break;
  }
}

}  // namespace

void EscapeChain(std::string& out, std::string_view text, std::span<const Escaper> chain) {
  // Buffers for the steps between the first and the last, kept per thread so
  // that a chain does not allocate.
  thread_local std::string a, b;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Escaper e = chain[i];
    if (e == Escaper::URLFilter || e == Escaper::URLInScheme) {
      if (!(e == Escaper::URLFilter ? SafeURL(text) : SafeInScheme(text))) text = kUnsafeURL;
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
    std::string& next = text.data() == a.data() ? b : a;
    next.clear();
    apply(next, e, text);
    text = next;
  }
  Append(out, text);
}

void EscapeValue(std::string& out, const Value& v, std::span<const Escaper> chain) {
  if (chain.empty()) {
    v.PrintTo(out);
    return;
  }
  if (chain[0] == Escaper::Drop) return;
  if (chain[0] == Escaper::HTML && v.IsHTML()) {
    EscapeChain(out, v.AsText(), chain.subspan(1));
  } else if (chain[0] == Escaper::JSValue) {
    std::string literal;
    JSValue(literal, v);
    EscapeChain(out, literal, chain.subspan(1));
  } else if (v.IsText() || v.IsHTML()) {
    EscapeChain(out, v.AsText(), chain);
  } else {
    EscapeChain(out, v.Print(), chain);
  }
}

}  // namespace platform::tmpl::detail
