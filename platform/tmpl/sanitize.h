#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tmpl/value.h"

// The text transformations behind each escaping step. Each appends to `out`.
// NUL and invalid UTF-8 never pass through unchanged.
namespace platform::tmpl::detail {

// What replaces a value that must not appear where it was put.
inline constexpr std::string_view kUnsafe = "ZgotmplZ";
inline constexpr std::string_view kUnsafeURL = "#ZgotmplZ";

// Element text and quoted attribute values: & < > " ' become references.
void EscapeHTML(std::string& out, std::string_view s);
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

// The HTML character references in `s` replaced by the characters they stand for.
std::string DecodeEntities(std::string_view s);

enum class AttrType : unsigned char { Plain, Script, Style, URL };
// How an attribute's value is read, from its name.
AttrType AttrTypeOf(std::string_view name);

}  // namespace platform::tmpl::detail
