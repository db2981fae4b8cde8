/*
 * Splits HTML text into a flat list of tokens, without building a tree. Tokenize hands the
 * document to a Tokenizer, whose Run moves a single cursor and picks a handler by the characters
 * at each '<'. Every handler leaves the cursor past what it took, so the loop always ends. After
 * the start tag of script, style and similar elements the text up to the matching end tag is taken
 * in one piece, because markup inside it is not read as tags. Attribute values pass through
 * DecodeReferences, which callers may also use alone.
 */
#include "html_tokens.h"

#include <array>
#include <cstdint>
#include <utility>

namespace fuzz::html {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `at` must not exceed the size, or the subtraction wraps around. `prefix` must be in lower case,
// as only the text is lowered.
bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[at + i]) != prefix[i]) return false;
  }
  return true;
}

// Whether `</name` or `<name` (with `slash`) at `at` is followed by what ends a tag name.
bool tagAt(std::string_view s, std::size_t at, std::string_view name, bool slash) {
  const std::size_t head = slash ? 2 : 1;
  if (s.compare(at, head, slash ? "</" : "<") != 0 || !startsWithNoCase(s, at + head, name)) return false;
  const std::size_t after = at + head + name.size();
  // Without this check `</scripty>` would end a script. A name that runs into the end of the text
  // does not count either.
  return after < s.size() && (space(s[after]) || s[after] == '/' || s[after] == '>');
}

enum class Content { Normal, Script, RawText, Plaintext };

// The comparison is exact and relies on name() having lowered the tag's name.
Content contentOf(std::string_view name) {
  if (name == "script") return Content::Script;
  if (name == "plaintext") return Content::Plaintext;
  for (std::string_view raw :
       {"style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"}) {
    if (name == raw) return Content::RawText;
  }
  return Content::Normal;
}

// Where the text of a script that starts at `at` ends: its end tag, seen
// through the escaped states that `<!--` and a nested `<script` bring.
std::size_t scriptEnd(std::string_view s, std::size_t at) {
  // In Escaped an end tag still ends the script; in DoubleEscaped it only leads back to Escaped.
  // For `<!--<script></script>--></script>` read from 0, the end tag at 12 closes the nested
  // script, `-->` returns to Data, and the result is 24.
  enum class State { Data, Escaped, DoubleEscaped } state = State::Data;
  int dashes = 0;
  for (std::size_t i = at; i < s.size(); ++i) {
    if (state == State::Data) {
      if (tagAt(s, i, "script", true)) return i;
      if (s.compare(i, 4, "<!--") == 0) {
        state = State::Escaped;
        // The dashes of `<!--` count towards the closing `-->`, so `<!-->` returns to Data at
        // once. The loop's own step adds the fourth character to the three skipped here.
        dashes = 2;
        i += 3;
      }
      continue;
    }
    if (s[i] == '-') {
      ++dashes;
      continue;
    }
    if (s[i] == '>' && dashes >= 2) {
      state = State::Data;
    } else if (state == State::Escaped && tagAt(s, i, "script", true)) {
      return i;
    } else if (state == State::Escaped && tagAt(s, i, "script", false)) {
      state = State::DoubleEscaped;
    } else if (state == State::DoubleEscaped && tagAt(s, i, "script", true)) {
      state = State::Escaped;
    }
    // Any character but a dash breaks the run, so '>' closes only right after two or more dashes.
    dashes = 0;
  }
  return s.size();
}

std::size_t rawTextEnd(std::string_view s, std::size_t at, std::string_view name) {
  for (std::size_t i = at; i < s.size(); ++i) {
    if (tagAt(s, i, name, true)) return i;
  }
  return s.size();
}

// The tokenizer keeps a view, so the document must outlive it, while the tokens own their strings.
// Run moves the list out and works on an rvalue, for a single use.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  std::vector<Token> Run() && {
    while (i_ < s_.size()) {
      if (s_[i_] != '<') {
        text(1);
      } else if (i_ + 1 < s_.size() && letter(s_[i_ + 1])) {
        ++i_;
        tag(Token::Kind::StartTag);
      } else if (s_.compare(i_, 2, "</") == 0) {
        endTag();
      } else if (s_.compare(i_, 4, "<!--") == 0) {
        comment();
      } else if (s_.compare(i_, 2, "<!") == 0 || s_.compare(i_, 2, "<?") == 0) {
        // Doctypes come this way as well: `<!DOCTYPE html>` becomes a Comment token.
        bogusComment(i_ + 1);
      } else {
        text(1);
      }
    }
    return std::move(tokens_);
  }

 private:
  void push(Token token) { tokens_.push_back(std::move(token)); }

  void text(std::size_t n) {
    // Neighbouring text becomes one token that keeps no characters, so documents that differ only
    // in the wording of their text give equal lists.
    if (tokens_.empty() || tokens_.back().kind != Token::Kind::Text) push({Token::Kind::Text, {}, {}});
    i_ += n;
  }

  void endTag() {
    if (i_ + 2 >= s_.size()) {
      text(s_.size() - i_);
    } else if (letter(s_[i_ + 2])) {
      i_ += 2;
      tag(Token::Kind::EndTag);
    } else if (s_[i_ + 2] == '>') {
      // `</>` leaves no token, so `a</>b` is a single Text token.
      i_ += 3;
    } else {
      bogusComment(i_ + 2);
    }
  }

  void comment() {
    std::size_t end = i_ + 4;
    // Zero stands for an unclosed comment, which then runs to the end; a real close lies at least
    // five characters in.
    std::size_t close = 0;
    if (s_.compare(end, 1, ">") == 0) {
      close = end + 1;
    } else if (s_.compare(end, 2, "->") == 0) {
      close = end + 2;
    } else {
      for (; end < s_.size(); ++end) {
        if (s_.compare(end, 3, "-->") == 0) {
          close = end + 3;
          break;
        }
        if (s_.compare(end, 4, "--!>") == 0) {
          close = end + 4;
          break;
        }
      }
    }
    push({Token::Kind::Comment, {}, {}});
    i_ = close == 0 ? s_.size() : close;
  }

  void bogusComment(std::size_t from) {
    const std::size_t close = s_.find('>', from);
    push({Token::Kind::Comment, {}, {}});
    i_ = close == std::string_view::npos ? s_.size() : close + 1;
  }

  std::string name(bool attribute) {
    std::string n;
    // An attribute's name may begin with '='.
    if (attribute && i_ < s_.size() && s_[i_] == '=') n += s_[i_++];
    while (i_ < s_.size() && !space(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' &&
           (!attribute || s_[i_] != '='))
      n += lower(s_[i_++]);
    return n;
  }

  void skipSpace() {
    while (i_ < s_.size() && space(s_[i_])) ++i_;
  }

  std::string value() {
    skipSpace();
    if (i_ >= s_.size()) return {};
    if (s_[i_] == '"' || s_[i_] == '\'') {
      // An unclosed quote takes the rest of the document, and tag() then reports the tag as
      // Unterminated.
      const std::size_t close = s_.find(s_[i_], i_ + 1);
      const std::size_t end = close == std::string_view::npos ? s_.size() : close;
      std::string v = DecodeReferences(s_.substr(i_ + 1, end - i_ - 1));
      i_ = close == std::string_view::npos ? s_.size() : close + 1;
      return v;
    }
    // A slash belongs to an unquoted value: `<a href=/x/>` gives `/x/`.
    const std::size_t from = i_;
    while (i_ < s_.size() && !space(s_[i_]) && s_[i_] != '>') ++i_;
    return DecodeReferences(s_.substr(from, i_ - from));
  }

  // A tag from its name on; a start tag of a raw-text element takes its text too.
  void tag(Token::Kind kind) {
    Token t{kind, name(false), {}};
    for (;;) {
      while (i_ < s_.size() && (space(s_[i_]) || s_[i_] == '/')) ++i_;
      if (i_ >= s_.size()) {
        // Only the name survives here; the attributes read so far are dropped.
        push({Token::Kind::Unterminated, std::move(t.name), {}});
        return;
      }
      if (s_[i_] == '>') break;
      // The character here is no space, '/' or '>', so name() takes at least one and the loop
      // moves on.
      Attribute a{name(true), {}};
      skipSpace();
      if (i_ < s_.size() && s_[i_] == '=') {
        ++i_;
        a.value = value();
      }
      t.attributes.push_back(std::move(a));
    }
    ++i_;
    const Content content = kind == Token::Kind::StartTag ? contentOf(t.name) : Content::Normal;
    // The name is copied before the next line moves `t` away.
    Token raw{Token::Kind::RawText, t.name, {}};
    push(std::move(t));
    if (content == Content::Normal) return;
    // The cursor stops at the end tag, not after it, so Run reads that as an EndTag next. The
    // RawText token is pushed even when the text is empty.
    if (content == Content::Script) {
      i_ = scriptEnd(s_, i_);
    } else if (content == Content::RawText) {
      i_ = rawTextEnd(s_, i_, raw.name);
    } else {
      i_ = s_.size();
    }
    push(std::move(raw));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Token> tokens_;
};

void appendUTF8(std::string& out, std::uint32_t c) {
  // Zero, surrogates and values past the last code point become U+FFFD. As an example of the
  // encoding, 0xE9 takes the two-byte branch and gives C3 A9.
  if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) c = 0xfffd;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

int digit(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<Token> Tokenize(std::string_view document) { return Tokenizer(document).Run(); }

// The names in the table include their semicolon, so `&amp` without one stays as it is, while case
// is ignored and `&AMP;` decodes.
std::string DecodeReferences(std::string_view s) {
  // The named references that matter for telling a URL's scheme.
  static constexpr std::array<std::pair<std::string_view, char>, 8> kNamed = {{{"amp;", '&'},
                                                                               {"lt;", '<'},
                                                                               {"gt;", '>'},
                                                                               {"quot;", '"'},
                                                                               {"apos;", '\''},
                                                                               {"colon;", ':'},
                                                                               {"tab;", '\t'},
                                                                               {"newline;", '\n'}}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '#') {
      std::size_t j = i + 2;
      const int base = j < s.size() && lower(s[j]) == 'x' ? 16 : 10;
      if (base == 16) ++j;
      std::uint32_t code = 0;
      const std::size_t first = j;
      for (; j < s.size() && digit(s[j], base) >= 0; ++j) {
        // The cap is one past the last code point. It keeps a long run of digits from overflowing,
        // since 0x110000 * 16 + 15 fits in 32 bits, and appendUTF8 turns it into U+FFFD.
        code = std::min<std::uint32_t>(code * base + digit(s[j], base), 0x110000);
      }
      // With no digits, as in `&#;`, no name matches either and the '&' is copied as plain text.
      if (j > first) {
        appendUTF8(out, code);
        // The semicolon is optional: `&#58` and `&#58;` both give a colon.
        i = j < s.size() && s[j] == ';' ? j + 1 : j;
        continue;
      }
    }
    bool named = false;
    for (const auto& [name, c] : kNamed) {
      if (startsWithNoCase(s, i + 1, name)) {
        out += c;
        i += 1 + name.size();
        named = true;
        break;
      }
    }
    if (!named) out += s[i++];
  }
  return out;
}

}  // namespace fuzz::html
