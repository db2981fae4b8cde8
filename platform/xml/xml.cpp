#include "platform/xml/xml.h"

#include <cassert>

#include "platform/base/utf8.h"

namespace platform::xml {

namespace {

// Whether a code point may stand in an XML document as it is. C0 and C1
// controls other than tab, LF and CR, and DEL, are no characters a document
// should carry even where XML allows them.
bool allowed(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0x7f && c <= 0x9f) return false;
  return c != 0xfffe && c != 0xffff;
}

// The replacement of an ASCII character in character data (or, with
// `attribute`, in a quoted attribute value); empty when it stays.
std::string_view replacement(char c, bool attribute) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\r':
      // A parser would read a bare CR as LF.
      return "&#13;";
    case '"':
      return attribute ? "&quot;" : "";
    case '\t':
      return attribute ? "&#9;" : "";
    case '\n':
      return attribute ? "&#10;" : "";
    default:
      return "";
  }
}

void append(std::string& out, std::string_view text, bool attribute) {
  std::size_t run = 0;  // where the bytes copied as they are begin
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      const std::string_view escaped = replacement(text[i], attribute);
      if (escaped.empty()) {
        ++i;
        continue;
      }
      out.append(text, run, i - run).append(escaped);
      run = ++i;
      continue;
    }
    const utf8::Rune rune = utf8::Decode(text.substr(i));
    if (rune.valid && allowed(rune.value)) {
      const std::string_view escaped = byte < 0x20 ? replacement(text[i], attribute) : "";
      if (escaped.empty()) {
        i += rune.length;
        continue;
      }
      out.append(text, run, i - run).append(escaped);
    } else {
      out.append(text, run, i - run);
      if (!rune.valid) out.append("\uFFFD");
    }
    i += rune.length;
    run = i;
  }
  out.append(text, run, text.size() - run);
}

// Names come from the program; one that could break the markup is a bug,
// caught by the asserts of debug builds.
[[maybe_unused]] bool plainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c <= ' ' || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' || c == '=' || c == '/')
      return false;
  }
  return true;
}

}  // namespace

void AppendText(std::string& out, std::string_view text) { append(out, text, false); }

void AppendAttributeValue(std::string& out, std::string_view value) { append(out, value, true); }

Writer::Writer() : out_("<?xml version=\"1.0\" encoding=\"utf-8\"?>") {}

void Writer::startTag(std::string_view name, std::initializer_list<Attribute> attributes) {
  assert(plainName(name));
  out_ += '\n';
  out_.append(2 * open_.size(), ' ');
  out_.append("<").append(name);
  for (const Attribute& attribute : attributes) {
    assert(plainName(attribute.name));
    out_.append(" ").append(attribute.name).append("=\"");
    AppendAttributeValue(out_, attribute.value);
    out_ += '"';
  }
}

void Writer::Open(std::string_view name, std::initializer_list<Attribute> attributes) {
  startTag(name, attributes);
  out_ += '>';
  open_.emplace_back(name);
}

void Writer::Close() {
  assert(!open_.empty());
  out_ += '\n';
  out_.append(2 * (open_.size() - 1), ' ');
  out_.append("</").append(open_.back()).append(">");
  open_.pop_back();
}

void Writer::Element(std::string_view name, std::string_view text,
                     std::initializer_list<Attribute> attributes) {
  startTag(name, attributes);
  out_ += '>';
  AppendText(out_, text);
  out_.append("</").append(name).append(">");
}

void Writer::Empty(std::string_view name, std::initializer_list<Attribute> attributes) {
  startTag(name, attributes);
  out_ += "/>";
}

std::string Writer::Finish() && {
  while (!open_.empty()) Close();
  out_ += '\n';
  return std::move(out_);
}

}  // namespace platform::xml
