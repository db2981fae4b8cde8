// The texts of a feed's entries, split at the byte 0x1F (a title, a link, a
// category, the content, and again for the next entry): the XML writer makes
// a well-formed document whatever they hold, and a parser of the target's own
// reads every text and attribute value back as written, less only what the
// writer says it drops or replaces.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/xml.h"
#include "utf8_strict.h"

namespace {

constexpr char kSeparator = '\x1f';
constexpr std::size_t kTexts = 16;

// What a text should read back as: control characters and U+FFFE, U+FFFF
// dropped, each byte of invalid UTF-8 made U+FFFD.
std::u32string expected(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    std::optional<std::u32string> one;
    for (; n <= 4 && i + n <= text.size(); ++n) {
      one = fuzz::utf8::Decode(text.substr(i, n));
      if (one) break;
    }
    if (!one) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    const char32_t c = (*one)[0];
    const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7f && c <= 0x9f);
    if (!control && c != 0xfffe && c != 0xffff) out += c;
    i += n;
  }
  return out;
}

// A parser of the XML the writer makes: a declaration, then one element of
// elements, attributes and character data, without comments, processing
// instructions or CDATA sections. It fails on anything not well-formed and
// collects every attribute value and the text of every element without
// children, in document order.
class Reader {
 public:
  explicit Reader(std::u32string doc) : s_(std::move(doc)) {}

  std::optional<std::vector<std::u32string>> Run() && {
    // Line ends reach the application as LF.
    std::u32string normal;
    for (std::size_t i = 0; i < s_.size(); ++i) {
      if (s_[i] == '\r') {
        normal += '\n';
        if (i + 1 < s_.size() && s_[i + 1] == '\n') ++i;
      } else {
        normal += s_[i];
      }
    }
    s_ = std::move(normal);
    for (char32_t c : s_) {
      if (!isChar(c)) return std::nullopt;
    }
    if (!literal(U"<?xml version=\"1.0\" encoding=\"utf-8\"?>")) return std::nullopt;
    space();
    if (!element()) return std::nullopt;
    space();
    if (i_ != s_.size()) return std::nullopt;
    return std::move(read_);
  }

 private:
  static bool isChar(char32_t c) {
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
           (c >= 0x10000 && c <= 0x10ffff);
  }
  static bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool nameStart(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  }
  static bool nameChar(char32_t c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

  bool literal(std::u32string_view text) {
    if (s_.compare(i_, text.size(), text) != 0) return false;
    i_ += text.size();
    return true;
  }
  bool space() {
    const std::size_t from = i_;
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    return i_ > from;
  }
  std::optional<std::u32string> name() {
    if (i_ >= s_.size() || !nameStart(s_[i_])) return std::nullopt;
    const std::size_t from = i_;
    while (i_ < s_.size() && nameChar(s_[i_])) ++i_;
    return s_.substr(from, i_ - from);
  }

  // A reference after its '&', appended to `out`.
  bool reference(std::u32string& out) {
    const std::size_t end = s_.find(';', i_);
    if (end == std::u32string::npos) return false;
    const std::u32string_view ref(s_.data() + i_, end - i_);
    i_ = end + 1;
    if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::u32string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return false;
      char32_t c = 0;
      for (char32_t d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9') v = static_cast<int>(d - '0');
        if (hex && d >= 'a' && d <= 'f') v = static_cast<int>(d - 'a' + 10);
        if (hex && d >= 'A' && d <= 'F') v = static_cast<int>(d - 'A' + 10);
        if (v < 0) return false;
        c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
      }
      if (!isChar(c)) return false;
      out += c;
      return true;
    }
    static constexpr std::pair<std::u32string_view, char32_t> kNamed[] = {
        {U"amp", '&'}, {U"lt", '<'}, {U"gt", '>'}, {U"quot", '"'}, {U"apos", '\''}};
    for (const auto& [n, c] : kNamed) {
      if (ref == n) {
        out += c;
        return true;
      }
    }
    return false;
  }

  std::optional<std::u32string> attributeValue() {
    if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return std::nullopt;
    const char32_t quote = s_[i_++];
    std::u32string value;
    while (i_ < s_.size() && s_[i_] != quote) {
      const char32_t c = s_[i_++];
      if (c == '<') return std::nullopt;
      if (c == '&') {
        if (!reference(value)) return std::nullopt;
      } else {
        value += isSpace(c) ? U' ' : c;
      }
    }
    if (!literal(std::u32string(1, quote))) return std::nullopt;
    return value;
  }

  bool element() {
    if (!literal(U"<")) return false;
    const auto tag = name();
    if (!tag) return false;
    std::vector<std::u32string> names;
    for (;;) {
      const bool spaced = space();
      if (literal(U"/>")) return true;
      if (literal(U">")) break;
      if (!spaced) return false;
      auto attribute = name();
      if (!attribute) return false;
      for (const std::u32string& seen : names) {
        if (seen == *attribute) return false;
      }
      names.push_back(std::move(*attribute));
      space();
      if (!literal(U"=")) return false;
      space();
      auto value = attributeValue();
      if (!value) return false;
      read_.push_back(std::move(*value));
    }
    std::u32string text;
    bool children = false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      if (literal(U"</")) break;
      if (s_[i_] == '<') {
        if (!element()) return false;
        children = true;
        continue;
      }
      if (s_.compare(i_, 3, U"]]>") == 0) return false;
      const char32_t c = s_[i_++];
      if (c == '&') {
        if (!reference(text)) return false;
      } else {
        text += c;
      }
    }
    const auto end = name();
    if (!end || *end != *tag) return false;
    space();
    if (!literal(U">")) return false;
    if (!children) {
      read_.push_back(std::move(text));
    } else {
      for (char32_t c : text) {
        if (!isSpace(c)) return false;
      }
    }
    return true;
  }

  std::u32string s_;
  std::size_t i_ = 0;
  std::vector<std::u32string> read_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  for (std::size_t at = 0;;) {
    // A few entries show all there is; the rest of the input, separators and all, is the last text.
    const std::size_t next = texts.size() + 1 < kTexts ? input.find(kSeparator, at) : std::string_view::npos;
    texts.push_back(input.substr(at, next == std::string_view::npos ? next : next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  texts.resize((texts.size() + 3) / 4 * 4);

  // The shape of the blog's Atom feed, with the fuzzed texts where its texts go.
  platform::xml::Writer out;
  std::vector<std::string_view> written;
  out.Open("feed", {{"xmlns", "http://www.w3.org/2005/Atom"}, {"xml:base", texts[0]}});
  written.push_back("http://www.w3.org/2005/Atom");
  written.push_back(texts[0]);
  for (std::size_t i = 0; i < texts.size(); i += 4) {
    out.Open("entry");
    out.Element("title", texts[i], {{"type", "text"}});
    out.Empty("link", {{"rel", "alternate"}, {"href", texts[i + 1]}});
    out.Empty("category", {{"term", texts[i + 2]}, {"label", texts[i + 2]}});
    out.Element("content", texts[i + 3], {{"type", "html"}});
    out.Close();
    written.insert(written.end(), {"text", texts[i], "alternate", texts[i + 1], texts[i + 2], texts[i + 2],
                                   "html", texts[i + 3]});
  }
  const std::string document = std::move(out).Finish();

  auto decoded = fuzz::utf8::Decode(document);
  if (!decoded) std::abort();
  const auto read = Reader(std::move(*decoded)).Run();
  if (!read || read->size() != written.size()) std::abort();
  for (std::size_t i = 0; i < written.size(); ++i) {
    if ((*read)[i] != expected(written[i])) std::abort();
  }
  return 0;
}
