/*
 * Finds the code blocks in HTML that name a language, turns their content back into plain text,
 * passes it to a highlighter and puts the returned markup in its place. Everything else is copied
 * through unchanged, including blocks the highlighter declines or whose content cannot be decoded.
 * One highlighter here runs an external program for each block; another wraps any highlighter and
 * stops calling it once a text has used up its count or time.
 */
#include "platform/highlight/highlight.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <utility>

#include "platform/base/text.h"
#include "platform/base/utf8.h"
#include "platform/process/process.h"

namespace platform::highlight {

namespace {

constexpr std::string_view kOpen = "<pre><code class=\"language-";
constexpr std::string_view kClose = "</code></pre>";

// What authors write after "language-", and the program's name for it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 46> kLanguages = {{
    {"bash", "sh"},   {"c", "c"},           {"c++", "cpp"},       {"cc", "cpp"},
    {"cpp", "cpp"},   {"cs", "csharp"},     {"csharp", "csharp"}, {"css", "css"},
    {"cxx", "cpp"},   {"diff", "diff"},     {"docker", "docker"}, {"dockerfile", "docker"},
    {"go", "go"},     {"golang", "go"},     {"h", "c"},           {"hpp", "cpp"},
    {"html", "html"}, {"ini", "ini"},       {"java", "java"},     {"javascript", "js"},
    {"js", "js"},     {"json", "json"},     {"kotlin", "kotlin"}, {"lua", "lua"},
    {"make", "make"}, {"makefile", "make"}, {"nginx", "nginx"},   {"patch", "diff"},
    {"php", "php"},   {"pgsql", "sql"},     {"plpgsql", "sql"},   {"postgresql", "sql"},
    {"py", "python"}, {"python", "python"}, {"rb", "ruby"},       {"rs", "rs"},
    {"ruby", "ruby"}, {"rust", "rs"},       {"sh", "sh"},         {"shell", "sh"},
    {"sql", "sql"},   {"ts", "ts"},         {"typescript", "ts"}, {"xml", "xml"},
    {"yaml", "yaml"}, {"yml", "yaml"},
}};

// "C++" is lowered to "c++" and found as "cpp". The result points to a literal in the table, so it
// outlives the lowered copy.
std::optional<std::string_view> syntaxOf(std::string_view language) {
  const std::string lower = ToLower(language);
  for (const auto& [name, syntax] : kLanguages) {
    if (name == lower) return syntax;
  }
  return std::nullopt;
}

bool languageChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '_' || c == '#';
}

// '#' is accepted at any position here; a misplaced one matches no known name and fails as a
// number, so the reference is refused later.
bool referenceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// The character a numeric reference such as "#39" or "#x27" stands for.
std::optional<std::string> numeric(std::string_view digits) {
  // "39" is read in base 10 and "x27" in base 16; both give 39, the apostrophe.
  int base = 10;
  if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  std::uint32_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  // The whole text must be digits that fit: "39a" stops early and is refused, as are a lone "x"
  // and a number too large for 32 bits.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Zero, surrogates and values beyond the last Unicode code point are not characters that UTF-8
  // text can carry here.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  std::string out;
  utf8::Append(out, static_cast<char32_t>(code));
  return out;
}

// The text that escaped block content stands for; nothing when it holds
// markup or a reference that only a full HTML parser would read right.
std::optional<std::string> unescape(std::string_view content) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNamed = {
      {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}}};
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '<') return std::nullopt;
    if (c != '&') {
      out += c;
      continue;
    }
    std::size_t end = i + 1;
    while (end < content.size() && referenceChar(content[end])) ++end;
    // Also taken when no semicolon follows the name, so "&lt " stays as written.
    if (end == i + 1 || end == content.size() || content[end] != ';') {
      out += c;  // a bare ampersand stands for itself
      continue;
    }
    const std::string_view name = content.substr(i + 1, end - i - 1);
    std::optional<std::string> decoded;
    if (name.front() == '#') {
      decoded = numeric(name.substr(1));
    } else {
      for (const auto& [known, text] : kNamed) {
        if (known == name) decoded = std::string(text);
      }
    }
    if (!decoded) return std::nullopt;
    out += *decoded;
    // Moves to the semicolon, which the loop then steps over. Decoded text is not scanned again:
    // "&amp;lt;" becomes "&lt;" and not "<".
    i = end;
  }
  return out;
}

}  // namespace

// `pos` marks the end of what has been copied to `out`; each round copies from there and moves it
// forward. The highlighter gets decoded text but must return finished markup, as its answer is
// inserted without escaping.
Result<std::string> HighlightBlocks(std::string_view html, const Highlighter& highlighter) {
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = html.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    std::size_t at = open + kOpen.size();
    const std::size_t languageStart = at;
    while (at < html.size() && languageChar(html[at])) ++at;
    const std::size_t close = html.find(kClose, at);
    // A missing language, a further attribute or a missing end tag makes this no block to
    // highlight. The text up to `at` is copied and the search goes on from there, which is past
    // the opening, so the loop always advances.
    if (at == languageStart || html.substr(at, 2) != "\">" || close == std::string_view::npos) {
      out.append(html.substr(pos, at - pos));
      pos = at;
      continue;
    }
    const std::string_view language = html.substr(languageStart, at - languageStart);
    const std::size_t contentStart = at + 2;
    out.append(html.substr(pos, contentStart - pos));
    // The length cannot go below zero: the end tag starts with '<', so it is found no earlier than
    // after the two characters just checked.
    const std::string_view content = html.substr(contentStart, close - contentStart);
    std::optional<std::string> highlighted;
    if (const std::optional<std::string> code = unescape(content)) {
      auto done = highlighter(language, *code);
      if (!done) return Fail(std::move(done.error()));
      highlighted = std::move(*done);
    }
    // Without an answer the original content goes back, still escaped, rather than the decoded
    // text.
    out.append(highlighted ? *highlighted : std::string(content));
    out.append(kClose);
    pos = close + kClose.size();
  }
  out.append(html.substr(pos));
  return out;
}

Highlighter Program(std::string path, ContextPtr context) {
  return [path = std::move(path), context = std::move(context)](
             std::string_view language, std::string_view code) -> Result<std::optional<std::string>> {
    const std::optional<std::string_view> syntax = syntaxOf(language);
    // Returns before a process is started, so unknown names cost only the table lookup.
    if (!syntax) return std::nullopt;
    auto ran = process::Run(
        {path, "--syntax=" + std::string(*syntax), "--out-format=html", "--fragment", "--no-trailing-nl",
         "--replace-tabs=0"},
        code, {.timeout = std::chrono::seconds(10), .environment = {"LC_ALL=C.UTF-8"}, .context = context});
    // Passed on as it is so that callers can still recognise a cancellation by its kind; other
    // errors are given a prefix.
    if (!ran && ran.error().Is(kCanceled)) return Fail(std::move(ran.error()));
    if (!ran) return Fail("highlight: " + ran.error().Text());
    if (ran->status != 0) {
      // Only the first line of the program's error output goes into the message.
      return Fail("highlight: " + path + " ended with status " + std::to_string(ran->status) + ": " +
                  std::string(TrimBlanks(ran->err.substr(0, ran->err.find('\n')))));
    }
    // The program ends every text with a line feed unless told not to; the
    // block's own last line feed is kept as it was.
    if (code.ends_with('\n')) ran->out += '\n';
    return std::move(ran->out);
  };
}

// The count and time live in the returned function, so a copy of it carries on with its own
// totals, while `reached` is shared by reference.
Highlighter Bounded(Highlighter highlighter, Bounds bounds, Reached& reached) {
  struct Spent {
    std::size_t blocks = 0;
    std::chrono::nanoseconds time{};
  };
  return [highlighter = std::move(highlighter), bounds, &reached, spent = Spent{}](
             std::string_view language, std::string_view code) mutable -> Result<std::optional<std::string>> {
    // Bounds are checked before a block, not during it: a slow block may overrun the time and
    // still get its colours. `reached` is set only when another block arrives, so 3 blocks under a
    // bound of 3 leave it at kNone. Once set it stays, and the count wins when both bounds are
    // met.
    if (reached == Reached::kNone && spent.blocks >= bounds.blocks) reached = Reached::kBlocks;
    if (reached == Reached::kNone && spent.time >= bounds.time) reached = Reached::kTime;
    if (reached != Reached::kNone) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    auto done = highlighter(language, code);
    spent.time += std::chrono::steady_clock::now() - start;
    // Blocks of unknown languages add to the time but not to the count.
    if (done && *done) ++spent.blocks;
    return done;
  };
}

}  // namespace platform::highlight
