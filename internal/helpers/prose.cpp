#include "internal/helpers/prose.h"

#include <algorithm>

#include "platform/base/text.h"
#include "platform/base/utf8.h"

namespace helpers {

namespace {

constexpr std::string_view kBlanks = " \t\n\r\f";
constexpr std::size_t kNone = std::string_view::npos;

bool asciiLetterOrDigit(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters of any script count; Latin-1's signs and the general punctuation
// block («», dashes, non-breaking spaces) do not.
bool wordRune(const platform::utf8::Rune& rune) {
  if (!rune.valid) return false;
  const char32_t c = rune.value;
  if (c < 0x80) return asciiLetterOrDigit(c) || c == '_';
  return c >= 0xC0 && c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x206F);
}

// Where markup starting at `at` ("<p>", "</p>", "<!-- -->") ends; `at` when
// the "<" there is text.
std::size_t markupEnd(std::string_view html, std::size_t at) {
  const std::string_view rest = html.substr(at);
  if (rest.starts_with("<!--")) {
    const std::size_t close = html.find("-->", at + 4);
    return close == kNone ? html.size() : close + 3;
  }
  if (rest.size() < 2 || !(asciiLetterOrDigit(rest[1]) || rest[1] == '/' || rest[1] == '!' || rest[1] == '?'))
    return at;
  const std::size_t close = html.find('>', at);
  return close == kNone ? html.size() : close + 1;
}

// Where a character reference starting at `at` ("&nbsp;", "&#171;") ends; `at` when there is none.
std::size_t referenceEnd(std::string_view html, std::size_t at) {
  std::size_t end = at + 1;
  while (end < html.size() && (asciiLetterOrDigit(static_cast<unsigned char>(html[end])) || html[end] == '#'))
    ++end;
  return end > at + 1 && end < html.size() && html[end] == ';' ? end + 1 : at;
}

// A start tag's attributes from `at`, just after its name: where the tag
// ends (past its ">", kNone when it does not) and whether it names one of
// the attributes that make a code block a region.
struct Attributes {
  std::size_t end = kNone;
  bool region = false;
};

Attributes readAttributes(std::string_view html, std::size_t at) {
  Attributes tag;
  while (at < html.size()) {
    at = html.find_first_not_of(" \t\n\r\f/", at);
    if (at == kNone) break;
    if (html[at] == '>') {
      tag.end = at + 1;
      break;
    }
    const std::size_t nameEnd = std::min(html.find_first_of(" \t\n\r\f/>=", at + 1), html.size());
    const std::string name = platform::ToLower(html.substr(at, nameEnd - at));
    tag.region = tag.region || name == "tabindex" || name == "role" || name == "aria-label";
    at = html.find_first_not_of(kBlanks, nameEnd);
    if (at == kNone || html[at] != '=') continue;
    at = html.find_first_not_of(kBlanks, at + 1);
    if (at == kNone) break;
    if (html[at] == '"' || html[at] == '\'') {
      at = html.find(html[at], at + 1);
      if (at != kNone) ++at;
    } else {
      at = html.find_first_of(" \t\n\r\f>", at);
    }
  }
  return tag;
}

bool preStart(std::string_view html, std::size_t at) {
  return html.size() > at + 4 && platform::EqualFold(html.substr(at, 4), "<pre") &&
         (kBlanks.find(html[at + 4]) != kNone || html[at + 4] == '>' || html[at + 4] == '/');
}

// The name of a code block whose content begins `content`: the language its
// code element names, as Markdown and the highlighter write it.
std::string blockLabel(std::string_view content) {
  constexpr std::string_view kCode = "<code class=\"language-";
  if (!content.starts_with(kCode)) return "Фрагмент кода";
  const std::string_view rest = content.substr(kCode.size());
  const std::size_t end =
      rest.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-_#");
  if (end == 0 || end == kNone || (rest[end] != '"' && rest[end] != ' ')) return "Фрагмент кода";
  return "Код: " + std::string(rest.substr(0, end));
}

}  // namespace

std::size_t WordCount(std::string_view html) {
  std::size_t words = 0;
  bool inWord = false;
  std::size_t at = 0;
  while (at < html.size()) {
    std::size_t next = at;
    if (html[at] == '<') next = markupEnd(html, at);
    if (html[at] == '&') next = referenceEnd(html, at);
    if (next != at) {
      inWord = false;
      at = next;
      continue;
    }
    const platform::utf8::Rune rune = platform::utf8::Decode(html.substr(at));
    const bool letter = wordRune(rune);
    if (letter && !inWord) ++words;
    inWord = letter;
    at += rune.length;
  }
  return words;
}

std::string ReadingTime(std::size_t words) {
  const std::size_t minutes = std::max<std::size_t>(1, (words + kWordsPerMinute / 2) / kWordsPerMinute);
  const std::size_t last = minutes % 10;
  const std::size_t lastTwo = minutes % 100;
  std::string_view unit = "минут";
  if (last == 1 && lastTwo != 11) {
    unit = "минута";
  } else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) {
    unit = "минуты";
  }
  return std::to_string(minutes) + " " + std::string(unit) + " чтения";
}

std::string FocusableCodeBlocks(std::string_view html) {
  std::string out;
  out.reserve(html.size() + 256);
  std::size_t copied = 0;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != kNone) {
    if (html.substr(at).starts_with("<!--")) {
      at = markupEnd(html, at);
      continue;
    }
    if (!preStart(html, at)) {
      ++at;
      continue;
    }
    const std::size_t name = at + 4;
    const Attributes tag = readAttributes(html, name);
    if (tag.end == kNone) break;
    if (!tag.region) {
      out.append(html.substr(copied, name - copied));
      out += " tabindex=\"0\" role=\"region\" aria-label=\"" + blockLabel(html.substr(tag.end)) + "\"";
      copied = name;
    }
    at = tag.end;
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace helpers
