#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/tmpl/detail/ast.h"
#include "platform/tmpl/value.h"

// The text transformations behind each escaping step. Each appends to `out`.
// NUL and invalid UTF-8 never pass through unchanged.
namespace platform::tmpl::detail {

// What replaces a value that must not appear where it was put.
inline constexpr std::string_view kUnsafe = "ZgotmplZ";
inline constexpr std::string_view kUnsafeURL = "#ZgotmplZ";

constexpr bool AlphaNumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// The unreserved characters of URLs: ASCII letters, digits and - . _ ~.
constexpr bool Unreserved(unsigned char c) {
  return AlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Appends `s` to `out`. Most writes are a few bytes, for which a call of
// memcpy costs more than the copy: those are copied in place as two blocks of
// a fixed size, overlapping as far as needed.
inline void Append(std::string& out, std::string_view s) {
  const std::size_t n = s.size();
  if (n < 4 || n > 32) {
    out += s;
    return;
  }
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + n, [&](char* d, std::size_t) {
    d += at;
    const char* from = s.data();
    if (n >= 16) {
      std::memcpy(d, from, 16);
      std::memcpy(d + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(d, from, 8);
      std::memcpy(d + n - 8, from + n - 8, 8);
    } else {
      std::memcpy(d, from, 4);
      std::memcpy(d + n - 4, from + n - 4, 4);
    }
    // libstdc++ may pass the grown capacity rather than the size asked for.
    return at + n;
  });
}

// Element text and quoted attribute values are escaped by platform::html.
// Unquoted attribute values: also white space, = and `; empty text becomes kUnsafe.
void EscapeUnquoted(std::string& out, std::string_view s);
// An attribute name: letters, digits, - and _, of an attribute whose value is
// plain text and changes nothing else on the page.
void FilterName(std::string& out, std::string_view s);

// True when `s` has no scheme, or http, https or mailto in any case.
bool SafeURL(std::string_view s);
// True when `s` has no ':' before its first '/', '?' or '#', so that it cannot
// end a scheme that the text before it began.
bool SafeInScheme(std::string_view s);
// Percent-encodes what may not appear in a URL, keeping reserved characters
// and valid %XX escapes.
void NormalizeURL(std::string& out, std::string_view s);
// Percent-encodes everything but unreserved characters.
void EscapeURL(std::string& out, std::string_view s);

// Contents of a JavaScript string literal (also safe in JSON).
void EscapeJSString(std::string& out, std::string_view s);
// Contents of a template literal: also ` and $.
void EscapeJSTemplate(std::string& out, std::string_view s);
// Contents of a regular expression literal, matching `s` literally.
void EscapeJSRegexp(std::string& out, std::string_view s);
// `v` as a JavaScript literal: texts quoted, containers as JSON.
void JSValue(std::string& out, const Value& v);

// True when `s` can stand as a CSS value without ending it or starting another construct.
bool SafeCSSValue(std::string_view s);
// Contents of a CSS quoted string.
void EscapeCSSString(std::string& out, std::string_view s);

// Writes `text` through the escaping `chain`, step by step.
void EscapeChain(std::string& out, std::string_view text, std::span<const Escaper> chain);
// Writes `v` as printed through the escaping `chain`: trusted HTML skips
// escaping into element text, and a JavaScript value is written as a literal.
void EscapeValue(std::string& out, const Value& v, std::span<const Escaper> chain);

// The HTML character references in `s` replaced by the characters they stand for.
std::string DecodeEntities(std::string_view s);

enum class AttrType : unsigned char { Plain, Script, Style, URL, Srcset };
// How an attribute's value is read, from its name.
AttrType AttrTypeOf(std::string_view name);

// The ASCII bytes a chain of escaping steps leaves exactly as they are,
// whatever surrounds them: a text made only of them, not empty, comes out of
// the steps unchanged.
using KeptBytes = std::bitset<128>;

// What the chain of steps keeps as it is.
KeptBytes KeptBy(std::span<const Escaper> chain);

}  // namespace platform::tmpl::detail
