#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/tmpl/ast.h"
#include "platform/tmpl/value.h"

// The text transformations behind each escaping step. Each appends to `out`.
// NUL and invalid UTF-8 never pass through unchanged.
namespace platform::tmpl::detail {

// What replaces a value that must not appear where it was put.
inline constexpr std::string_view kUnsafe = "ZgotmplZ";
inline constexpr std::string_view kUnsafeURL = "#ZgotmplZ";

// Copies n bytes, at most 32, in a few whole moves, for short texts.
inline void CopyShort(char* d, const char* s, std::size_t n) {
  if (n >= 16) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

constexpr bool AlphaNumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// The unreserved characters of URLs: ASCII letters, digits and - . _ ~.
constexpr bool Unreserved(unsigned char c) {
  return AlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Element text and quoted attribute values: & < > " ' become references.
void EscapeHTML(std::string& out, std::string_view s);
// The same written at `out`, which has room for HTMLRoom(s.size()) bytes; returns the end.
char* EscapeHTMLTo(char* out, std::string_view s);
// The same for `s` known to be valid UTF-8.
char* EscapeValidHTMLTo(char* out, std::string_view s);
constexpr std::size_t HTMLRoom(std::size_t n) { return 5 * n + 16; }
// Long texts are escaped in pieces of at most this many bytes, so that the
// room asked for stays near what is written.
inline constexpr std::size_t kHTMLPiece = 4096;
// Where to end a piece of `s` of at most `max` bytes without cutting a character.
std::size_t PieceEnd(std::string_view s, std::size_t max);
// Unquoted attribute values: also white space, = and `; empty text becomes kUnsafe.
void EscapeUnquoted(std::string& out, std::string_view s);
// A tag or attribute name: letters, digits, - and _, of a plain attribute only.
void FilterName(std::string& out, std::string_view s);

// True when `s` has no scheme, or http, https or mailto in any case.
bool SafeURL(std::string_view s);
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

// Appends the character `r` in UTF-8; U+FFFD for what is no character.
void AppendUTF8(std::string& out, std::uint32_t r);

// What the chain of steps keeps as it is.
Kept KeptBy(std::span<const Escaper> chain);
// Whether every step of the chain `kept` describes leaves `s` as it is.
bool Unchanged(const Kept& kept, std::string_view s);

// The HTML character references in `s` replaced by the characters they stand for.
std::string DecodeEntities(std::string_view s);

enum class AttrType : unsigned char { Plain, Script, Style, URL };
// How an attribute's value is read, from its name.
AttrType AttrTypeOf(std::string_view name);

}  // namespace platform::tmpl::detail
