/*
 * Writes text into JavaScript string, template and regular expression literals, and whole values
 * as JavaScript expressions. Three tables, built at compile time, give the replacements for ASCII
 * bytes; EscapeWith applies one together with the matching set of special bytes. JSValue adds the
 * blanks around a value and leaves the rest to json, which calls itself for nested values and
 * sends strings and keys through EscapeJSString, so both follow the same table. Output is appended
 * to what the string already holds.
 */
#include <charconv>
#include <cmath>

#include "platform/tmpl/detail/clock.h"
#include "platform/tmpl/detail/escape_table.h"
#include "platform/tmpl/detail/escapers.h"

// JavaScript: string, template and regular expression literals, and values as
// JSON.
namespace platform::tmpl::detail {

namespace {

// \u00XX for every control character, the same for characters that could end
// the literal or the element around it.
constexpr Table jsTable() {
  // An entry left empty means that the byte is kept as it is.
  Table t{};
  constexpr std::string_view controls[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int i = 0; i < 32; ++i) t[i] = controls[i];
  t[0x7F] = "\\u007f";
  // A backslash and a quote would still hold a bare quote, which could end an HTML attribute
  // around the script.
  t['"'] = "\\u0022";
  t['\''] = "\\u0027";
  t['&'] = "\\u0026";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['\\'] = "\\\\";
  t['/'] = "\\/";
  t['`'] = "\\u0060";
  return t;
}

constexpr Table jsTemplateTable() {
  Table t = jsTable();
  // Without these three, ${x} in the text would be run as a substitution.
  t['$'] = "\\u0024";
  t['{'] = "\\u007b";
  t['}'] = "\\u007d";
  return t;
}

constexpr Table jsRegexpTable() {
  Table t = jsTable();
  for (char c : std::string_view("$()*+-.?[]^{|}")) {
    // Each becomes a backslash and itself; the views live in this static string.
    constexpr std::string_view escaped = "\\$\\(\\)\\*\\+\\-\\.\\?\\[\\]\\^\\{\\|\\}";
    // Both strings must list the characters in the same order: the dot is at 6, so its pair starts
    // at 12.
    const std::size_t at = std::string_view("$()*+-.?[]^{|}").find(c);
    t[static_cast<unsigned char>(c)] = escaped.substr(at * 2, 2);
  }
  return t;
}

constexpr Table kJS = jsTable();
constexpr Table kJSTemplate = jsTemplateTable();
constexpr Table kJSRegexp = jsRegexpTable();
constexpr auto kJSSpecial = Special<true>::of(kJS);
constexpr auto kJSTemplateSpecial = Special<true>::of(kJSTemplate);
constexpr auto kJSRegexpSpecial = Special<true>::of(kJSRegexp);

constexpr std::string_view kInvalid = "\\ufffd";

void jsonNumber(std::string& out, double f) {
  // JSON has no way to write NaN or an infinity.
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so the buffer can't run out and the
  // error code needs no check.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  out.append(buf, r.ptr);
}

void jsonQuoted(std::string& out, std::string_view s) {
  out += '"';
  EscapeJSString(out, s);
  out += '"';
}

void json(std::string& out, const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Null:
    case K::Stream:  // not taken apart here: printing would use it up
      out += "null";
      return;
    case K::Bool:
      out += v.AsBool() ? "true" : "false";
      return;
    case K::Int:
      out += std::to_string(v.AsInt());
      return;
    case K::Float:
      jsonNumber(out, v.AsFloat());
      return;
    case K::Text:
    case K::HTML:
      jsonQuoted(out, v.AsText());
      return;
    case K::Time:
      NoteClockRead(v, TimeUnit::Second);
      jsonQuoted(out, FormatTime(v.AsTime()));
      return;
    case K::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.AsList()) {
        if (!first) out += ',';
        first = false;
        json(out, e);
      }
      out += ']';
      return;
    }
    case K::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.AsMap()) {
        if (!first) out += ',';
        first = false;
        jsonQuoted(out, k);
        out += ':';
        json(out, e);
      }
      out += '}';
      return;
    }
    case K::IntMap: {
      out += '{';
      bool first = true;
      for (const auto& [k, b] : v.AsIntMap()) {
        if (!first) out += ',';
        first = false;
        // JSON keys must be strings, so the key 7 is written as "7".
        jsonQuoted(out, std::to_string(k));
        out += b ? ":true" : ":false";
      }
      out += '}';
      return;
    }
    case K::Record: {
      out += '{';
      for (std::size_t i = 0, n = v.FieldCount(); i < n; ++i) {
        if (i > 0) out += ',';
        jsonQuoted(out, v.FieldName(i));
        out += ':';
        json(out, v.FieldAt(i));
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// Any escaper but the two named gets the string table, so the answer means something only for the
// JavaScript literal steps.
const Table& JSTable(Escaper e) {
  return e == Escaper::JSTemplate ? kJSTemplate : e == Escaper::JSRegexp ? kJSRegexp : kJS;
}

void EscapeJSString(std::string& out, std::string_view s) {
  EscapeWith<true>(out, s, kJS, kJSSpecial, kInvalid);
}

void EscapeJSTemplate(std::string& out, std::string_view s) {
  EscapeWith<true>(out, s, kJSTemplate, kJSTemplateSpecial, kInvalid);
}

void EscapeJSRegexp(std::string& out, std::string_view s) {
  // An empty pattern would turn /.../ into a line comment.
  if (s.empty()) {
    // This group matches the empty string, as an empty pattern would.
    out += "(?:)";
    return;
  }
  EscapeWith<true>(out, s, kJSRegexp, kJSRegexpSpecial, kInvalid);
}

void JSValue(std::string& out, const Value& v) {
  using K = Value::Kind;
  // Keep numbers and keywords apart from neighbouring names and operators: x- -1, in true.
  const bool pad = v.kind() == K::Null || v.kind() == K::Bool || v.IsNumber();
  // Without the blank, -1 after x- would make x--1, a decrement. Strings, lists and maps bring
  // their own quotes or brackets. Only the outer value is padded, so a list still gives [1,2].
  if (pad) out += ' ';
  json(out, v);
  if (pad) out += ' ';
}

}  // namespace platform::tmpl::detail
