/*
 * Turns template source into trees of nodes in two passes, each stopping at its first error.
 * Lexer::Run splits the whole text into tokens before parsing starts, so a lexical error near the
 * end is reported ahead of a syntax error near the top. Parser then descends recursively: list()
 * gathers nodes and hands each action to the method for its keyword or to pipeline(), and those
 * with a body call list() again. Variables become slot numbers and function names are bound on the
 * way, so unknown ones fail here. The result holds the file's own tree first, then one for each
 * define and block.
 */
#include "platform/tmpl/detail/parse.h"

#include <charconv>
#include <optional>
#include <utility>

#include "platform/base/utf8.h"

namespace platform::tmpl::detail {

namespace {

// One lexical unit. Punctuation is told apart by kind alone and leaves value empty; a Char keeps
// its code point in decimal, so 'a' is stored as 97. raw views the template text, so a token must
// not outlive that text.
struct Token {
  enum class Kind : std::uint8_t {
    Text,
    Open,
    Close,
    Ident,
    Keyword,
    Field,
    Var,
    Dot,
    String,
    Char,
    Number,
    Bool,
    Nil,
    LParen,
    RParen,
    Pipe,
    Declare,
    Assign,
    Comma,
    Eof,
  };
  Kind kind = Kind::Eof;
  std::string value;     // text, name, decoded string
  std::string_view raw;  // as written
  int line = 0;
  bool space = false;  // preceded by white space inside an action
};
using K = Token::Kind;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as letters, which keeps a multi-byte UTF-8 name in one token. The cast
// matters because plain char may be signed, and such bytes would then compare as negative.
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

// These words get their own token kind, so a function registered under one of them can't be
// called: operand() has no case for Keyword.
bool isKeyword(std::string_view w) {
  for (std::string_view k :
       {"if", "else", "end", "range", "with", "define", "template", "block", "break", "continue"}) {
    if (w == k) return true;
  }
  return false;
}

// Alternates between literal text and actions. pos_ is the next unread byte, and line_ is advanced
// separately from it, so a new case that can step over a newline has to add to line_ too. Run
// moves the tokens out, so a Lexer serves one call.
class Lexer {
 public:
  Lexer(std::string_view name, std::string_view src) : name_(name), src_(src) {}

  Result<std::vector<Token>> Run() {
    while (true) {
      const std::size_t open = src_.find("{{", pos_);
      const std::size_t end = open == std::string_view::npos ? src_.size() : open;
      std::string_view text = src_.substr(pos_, end - pos_);
      const int textLine = line_;
      // Counted before the text is trimmed, so newlines dropped by a trim marker still move the
      // line number on.
      line_ += lines(text);
      if (open == std::string_view::npos) {
        emitText(text, textLine);
        break;
      }
      // The marker needs white space after the dash. Without that test {{-3}} would lose its sign;
      // as it is, the dash stays and the action reads the number -3.
      const bool trimLeft = open + 3 < src_.size() && src_[open + 2] == '-' && isSpace(src_[open + 3]);
      if (trimLeft) {
        while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
      }
      emitText(text, textLine);
      // The white space after the marker is left unread: action() counts its newlines, and may
      // find that it begins a closing -}}.
      pos_ = open + (trimLeft ? 3 : 2);
      if (auto r = trimLeft ? skipSpaceBeforeComment() : true; !r) return std::unexpected(r.error());
      if (src_.substr(pos_, 2) == "/*") {
        if (auto r = comment(); !r) return std::unexpected(r.error());
      } else if (auto r = action(); !r) {
        return std::unexpected(r.error());
      }
    }
    // The parser depends on this final token: peek() and next() stay on it instead of running off
    // the end.
    tokens_.push_back(Token{K::Eof, {}, {}, line_, false});
    return std::move(tokens_);
  }

 private:
  static int lines(std::string_view s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }

  Error fail(int line, std::string_view message) const {
    return Error("template: " + std::string(name_) + ":" + std::to_string(line) + ": " +
                 std::string(message));
  }

  // Empty text, as between two adjacent actions or where trimming took everything, yields no token
  // and so no node.
  void emitText(std::string_view text, int line) {
    if (text.empty()) return;
    tokens_.push_back(Token{K::Text, std::string(text), text, line, false});
  }

  // After "{{- " a comment may follow the white space.
  Result<bool> skipSpaceBeforeComment() {
    // Moves on only if a comment does follow. Otherwise the white space stays for action(), which
    // would miss a closing -}}, or a newline, if it were consumed here.
    std::size_t p = pos_;
    while (p < src_.size() && isSpace(src_[p])) ++p;
    if (src_.substr(p, 2) == "/*") {
      line_ += lines(src_.substr(pos_, p - pos_));
      pos_ = p;
    }
    return true;
  }

  // Skips white space after a closing delimiter with a trim marker.
  void trimRight() {
    std::size_t p = pos_;
    while (p < src_.size() && isSpace(src_[p])) ++p;
    line_ += lines(src_.substr(pos_, p - pos_));
    pos_ = p;
  }

  Result<bool> comment() {
    const int start = line_;
    const std::size_t close = src_.find("*/", pos_ + 2);
    if (close == std::string_view::npos) return std::unexpected(fail(start, "unclosed comment"));
    line_ += lines(src_.substr(pos_, close - pos_));
    pos_ = close + 2;
    if (src_.substr(pos_, 2) == "}}") {
      pos_ += 2;
      return true;
    }
    // One white space character, no more, may stand between the end of the comment and -}}.
    if (pos_ + 3 < src_.size() && isSpace(src_[pos_]) && src_.substr(pos_ + 1, 3) == "-}}") {
      pos_ += 4;
      trimRight();
      return true;
    }
    return std::unexpected(fail(line_, "comment ends before closing delimiter"));
  }

  // raw runs from start to pos_, so pos_ must already be past the token when this is called.
  void emit(K kind, std::size_t start, std::string value, bool space, int line) {
    tokens_.push_back(Token{kind, std::move(value), src_.substr(start, pos_ - start), line, space});
  }

  // Reads one action up to and including its closing delimiter, from just after {{ or its trim
  // marker. Tokens always come out as Open, contents, Close, which lets the parser rely on a Close
  // ending every action.
  Result<bool> action() {
    const int start = line_;
    tokens_.push_back(Token{K::Open, {}, "{{", line_, false});
    bool space = false;
    while (true) {
      if (pos_ >= src_.size()) return std::unexpected(fail(start, "unclosed action"));
      const char c = src_[pos_];
      if (isSpace(c)) {
        // Tested before the space is skipped, since the dash is a trim marker only with white
        // space in front of it.
        if (src_.substr(pos_ + 1, 3) == "-}}") {
          line_ += c == '\n';
          pos_ += 4;
          tokens_.push_back(Token{K::Close, {}, "}}", line_, true});
          trimRight();
          return true;
        }
        line_ += c == '\n';
        ++pos_;
        space = true;
        continue;
      }
      // A }} inside a string doesn't end the action, because the string cases below consume their
      // whole text before control returns here.
      if (src_.substr(pos_, 2) == "}}") {
        pos_ += 2;
        tokens_.push_back(Token{K::Close, {}, "}}", line_, space});
        return true;
      }
      const std::size_t begin = pos_;
      // Saved first because a raw string may span lines and move line_ on, while its token reports
      // the line it starts on.
      const int line = line_;
      // A dot is decided by what follows: a letter makes a Field (.Name), a digit a Number (.5),
      // and anything else the bare Dot.
      if (c == '.' && pos_ + 1 < src_.size() && isAlpha(src_[pos_ + 1])) {
        ++pos_;
        while (pos_ < src_.size() && isAlnum(src_[pos_])) ++pos_;
        emit(K::Field, begin, std::string(src_.substr(begin + 1, pos_ - begin - 1)), space, line);
      } else if (c == '$') {
        ++pos_;
        while (pos_ < src_.size() && isAlnum(src_[pos_])) ++pos_;
        // The value keeps its dollar sign, so a lone $ has the name "$" that lookupVar() tests
        // for.
        emit(K::Var, begin, std::string(src_.substr(begin, pos_ - begin)), space, line);
      } else if (c == '"') {
        auto s = quoted();
        if (!s) return std::unexpected(s.error());
        emit(K::String, begin, std::move(*s), space, line);
      } else if (c == '`') {
        const std::size_t close = src_.find('`', pos_ + 1);
        if (close == std::string_view::npos)
          return std::unexpected(fail(line, "unterminated raw quoted string"));
        std::string value(src_.substr(pos_ + 1, close - pos_ - 1));
        line_ += lines(value);
        pos_ = close + 1;
        emit(K::String, begin, std::move(value), space, line);
      } else if (c == '\'') {
        auto s = quoted();
        if (!s) return std::unexpected(s.error());
        auto r = firstRune(*s);
        if (!r)
          return std::unexpected(
              fail(line, "malformed character constant: " + std::string(src_.substr(begin, pos_ - begin))));
        // The code point travels as decimal text, which number() turns back into an integer.
        emit(K::Char, begin, std::to_string(*r), space, line);
      } else if (isDigit(c) ||
                 ((c == '-' || c == '+' || c == '.') && pos_ + 1 < src_.size() && isDigit(src_[pos_ + 1]))) {
        ++pos_;
        // Takes in more than a valid number on purpose and leaves the judging to number(): 1_000
        // becomes one token that is refused whole, not a 1 followed by a name. A sign is accepted
        // only right after e or E, so 1e-5 is one token but 3-4 is two.
        while (pos_ < src_.size() && (isAlnum(src_[pos_]) || src_[pos_] == '.' ||
                                      ((src_[pos_] == '-' || src_[pos_] == '+') &&
                                       (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E')))) {
          ++pos_;
        }
        emit(K::Number, begin, std::string(src_.substr(begin, pos_ - begin)), space, line);
      } else if (isAlpha(c)) {
        while (pos_ < src_.size() && isAlnum(src_[pos_])) ++pos_;
        std::string word(src_.substr(begin, pos_ - begin));
        const K kind = word == "true" || word == "false" ? K::Bool
                       : word == "nil"                   ? K::Nil
                       : isKeyword(word)                 ? K::Keyword
                                                         : K::Ident;
        emit(kind, begin, std::move(word), space, line);
      } else if (c == ':' && src_.substr(pos_, 2) == ":=") {
        pos_ += 2;
        emit(K::Declare, begin, {}, space, line);
      } else {
        K kind;
        switch (c) {
          case '.':
            kind = K::Dot;
            break;
          case '(':
            kind = K::LParen;
            break;
          case ')':
            kind = K::RParen;
            break;
          case '|':
            kind = K::Pipe;
            break;
          case '=':
            kind = K::Assign;
            break;
          case ',':
            kind = K::Comma;
            break;
          default:
            // Most often the action was never closed: say so rather than name the character.
            if (src_.find("}}", pos_) == std::string_view::npos)
              return std::unexpected(fail(start, "unclosed action"));
            return std::unexpected(
                fail(line, "unrecognized character in action: \"" + std::string(1, c) + "\""));
        }
        ++pos_;
        emit(kind, begin, {}, space, line);
      }
      // The token just read has recorded the flag; operand() needs it to tell .A.B, one operand,
      // from .A .B, two.
      space = false;
    }
  }

  // A quoted string or character constant at pos_, its escapes decoded.
  Result<std::string> quoted() {
    // On success pos_ ends just past the closing quote. A bare newline is an error, so the text
    // lies on one line and line_ need not change.
    const char quote = src_[pos_];
    const int line = line_;
    std::string out;
    ++pos_;
    // Reads exactly n hex digits or fails. from_chars may stop early without an error, so the end
    // pointer is what shows that all n were digits: for \x4g it stops after one.
    auto hex = [&](int n) -> std::optional<std::uint32_t> {
      if (pos_ + n > src_.size()) return std::nullopt;
      std::uint32_t v = 0;
      auto r = std::from_chars(src_.data() + pos_, src_.data() + pos_ + n, v, 16);
      if (r.ptr != src_.data() + pos_ + n) return std::nullopt;
      pos_ += n;
      return v;
    };
    const char* what = quote == '"' ? "unterminated quoted string" : "unterminated character constant";
    while (true) {
      if (pos_ >= src_.size() || src_[pos_] == '\n') return std::unexpected(fail(line, what));
      const char c = src_[pos_++];
      if (c == quote) return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= src_.size()) return std::unexpected(fail(line, what));
      const char e = src_[pos_++];
      // Stays empty for an unknown escape or bad digits, which the check after the switch reports.
      // Cases that need no code continue the outer loop and so bypass that check.
      std::optional<std::uint32_t> code;
      switch (e) {
        case 'n':
          out += '\n';
          continue;
        case 't':
          out += '\t';
          continue;
        case 'r':
          out += '\r';
          continue;
        case 'a':
          out += '\a';
          continue;
        case 'b':
          out += '\b';
          continue;
        case 'f':
          out += '\f';
          continue;
        case 'v':
          out += '\v';
          continue;
        case '\\':
        case '"':
        case '\'':
          out += e;
          continue;
        case 'x':
          code = hex(2);
          if (code) out += static_cast<char>(*code);
          break;
        case 'u':
          code = hex(4);
          if (code) utf8::Append(out, *code);
          break;
        case 'U':
          code = hex(8);
          if (code) utf8::Append(out, *code);
          break;
        default:
          // An octal escape has exactly three digits, the first already consumed, hence the range
          // from pos_ - 1 to pos_ + 2. \101 gives 65, the letter A; \400 is 256, too large for a
          // byte, and is refused.
          if (e >= '0' && e <= '7' && pos_ + 2 <= src_.size()) {
            std::uint32_t v = 0;
            auto r = std::from_chars(src_.data() + pos_ - 1, src_.data() + pos_ + 2, v, 8);
            if (r.ptr == src_.data() + pos_ + 2 && v < 256) {
              pos_ += 2;
              out += static_cast<char>(v);
              continue;
            }
          }
          break;
      }
      if (!code) return std::unexpected(fail(line, "invalid escape in quoted string"));
    }
  }

  // Decodes a character constant, which must hold exactly one character: the length announced by
  // the lead byte has to equal the size of s. Empty text, 'ab' and a lone continuation byte all
  // give nullopt.
  static std::optional<std::uint32_t> firstRune(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[0]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || n != s.size()) return std::nullopt;
    if (n == 1) return b;
    // The mask keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 1F, leaving
    // 3; shifting by 6 and adding the low six bits of A9 (29 hex) gives E9, which is 233.
    std::uint32_t r = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) r = (r << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return r;
  }

  std::string_view name_;
  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
};

// Returns Builtin::None for a name outside the table, which operand() reports as an undefined
// function.
Builtin builtinOf(std::string_view name) {
  static constexpr std::pair<std::string_view, Builtin> table[] = {
      {"eq", Builtin::Eq},       {"ne", Builtin::Ne},   {"lt", Builtin::Lt},       {"le", Builtin::Le},
      {"gt", Builtin::Gt},       {"ge", Builtin::Ge},   {"and", Builtin::And},     {"or", Builtin::Or},
      {"not", Builtin::Not},     {"len", Builtin::Len}, {"index", Builtin::Index}, {"print", Builtin::Print},
      {"embed", Builtin::Embed},
  };
  for (const auto& [n, b] : table) {
    if (n == name) return b;
  }
  return Builtin::None;
}

// Why list() returned. The caller decides which reasons are errors: the file must end at Eof, a
// body at End, and control() also accepts one Else.
enum class Stop { Eof, End, Else };

// Recursive descent over the finished tokens. tree_, vars_ and rangeDepth_ describe the place
// being parsed, and the methods that open a scope put them back when they succeed. An error ends
// the whole parse, so some error paths leave them as they are.
class Parser {
 public:
  Parser(std::string_view name, std::vector<Token> tokens, const FuncMap& funcs)
      : name_(name), tokens_(std::move(tokens)), funcs_(funcs) {}

  // The file's tree goes in before parsing starts and so stays first. tree_ is a plain pointer,
  // and the shared pointer in trees_ keeps its target alive. Run moves trees_ out, so it is good
  // for one call.
  Result<std::vector<std::shared_ptr<Tree>>> Run() {
    auto file = std::make_shared<Tree>();
    file->name = std::string(name_);
    file->file = true;
    trees_.push_back(file);
    tree_ = file.get();
    auto stop = list(file->root, true);
    if (!stop) return std::unexpected(stop.error());
    if (*stop == Stop::End) return std::unexpected(fail(last_, "unexpected {{end}}"));
    if (*stop == Stop::Else) return std::unexpected(fail(last_, "unexpected {{else}}"));
    return std::move(trees_);
  }

 private:
  using R = Result<bool>;

  Error fail(int line, std::string_view message) const {
    return Error("template: " + std::string(name_) + ":" + std::to_string(line) + ": " +
                 std::string(message));
  }
  std::unexpected<Error> failAt(const Token& t, std::string_view message) const {
    return std::unexpected(fail(t.line, message));
  }

  static std::string describe(const Token& t) {
    if (t.kind == K::Eof) return "EOF";
    return "\"" + std::string(t.raw) + "\"";
  }
  std::unexpected<Error> unexpected(const Token& t, std::string_view where) const {
    if (t.kind == K::Eof) return failAt(t, "unexpected EOF");
    return failAt(t, "unexpected " + describe(t) + " in " + std::string(where));
  }

  // Looking past the end yields the Eof token, so callers can look two tokens ahead without a
  // bounds check. The references stay valid because tokens_ doesn't change during the parse.
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    return tokens_[i < tokens_.size() ? i : tokens_.size() - 1];
  }
  // Doesn't step past Eof; calling it there returns Eof again.
  const Token& next() {
    const Token& t = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    last_ = t.line;
    return t;
  }
  bool isKeyword(std::string_view word, std::size_t ahead = 0) const {
    return peek(ahead).kind == K::Keyword && peek(ahead).value == word;
  }
  R expectClose(std::string_view where) {
    const Token& t = next();
    if (t.kind != K::Close) return unexpected(t, where);
    return true;
  }

  // Parses nodes up to {{end}}, {{else}} or the end of the text; an {{else}}
  // is left with the keyword consumed.
  Result<Stop> list(std::vector<Node>& out, bool top) {
    while (true) {
      const Token& t = next();
      if (t.kind == K::Eof) return Stop::Eof;
      if (t.kind == K::Text) {
        Node n;
        n.kind = Node::Kind::Text;
        n.line = t.line;
        n.source = std::make_shared<const std::string>(t.value);
        n.text = t.value;
        out.push_back(std::move(n));
        continue;
      }
      // An opening delimiter.
      const Token& head = peek();
      if (head.kind == K::Keyword) {
        const std::string word = head.value;
        const int line = head.line;
        if (word == "end") {
          next();
          if (auto r = expectClose("end"); !r) return std::unexpected(r.error());
          return Stop::End;
        }
        if (word == "else") {
          // The rest of the action is left unread because control() has to see whether a keyword
          // follows, as in {{else if .X}}.
          next();
          return Stop::Else;
        }
        next();
        R r = true;
        if (word == "if" || word == "with" || word == "range") {
          r = control(word, line, out);
        } else if (word == "define") {
          // top is true just for the file's own list, so a define inside a control, a block or
          // another define is refused.
          if (!top) return failAt(head, "unexpected {{define}} inside another action");
          r = define(line);
        } else if (word == "template" || word == "block") {
          r = templateCall(word, line, out);
        } else {
          r = breakOrContinue(word, line, out);
        }
        if (!r) return std::unexpected(r.error());
        continue;
      }
      // No keyword, so the action is a plain pipeline; pipeline() also consumes its closing
      // delimiter.
      auto pipe = pipeline("command", false, false);
      if (!pipe) return std::unexpected(pipe.error());
      Node n;
      n.kind = Node::Kind::Action;
      n.line = (*pipe)->line;
      n.pipe = std::move(*pipe);
      out.push_back(std::move(n));
    }
  }

  // Parses if, with and range, from after the keyword through the matching {{end}}. Variables
  // declared in the pipeline are visible in both branches and are gone afterwards.
  R control(const std::string& word, int line, std::vector<Node>& out) {
    const std::size_t scope = vars_.size();
    Node n;
    n.kind = word == "if" ? Node::Kind::If : word == "with" ? Node::Kind::With : Node::Kind::Range;
    n.line = line;
    auto pipe = pipeline(word, false, word == "range");
    if (!pipe) return std::unexpected(pipe.error());
    n.pipe = std::move(*pipe);
    const std::size_t inner = vars_.size();
    // Raised for the body alone: a break in the {{else}} branch of a range belongs to an enclosing
    // range, or is an error if there is none.
    if (n.kind == Node::Kind::Range) ++rangeDepth_;
    auto stop = list(n.body, false);
    if (n.kind == Node::Kind::Range) --rangeDepth_;
    if (!stop) return std::unexpected(stop.error());
    // Drops what the body declared before the else branch is read, but keeps the variables of the
    // pipeline.
    vars_.resize(inner);
    if (*stop == Stop::Eof) return failAt(peek(), "unexpected EOF");
    if (*stop == Stop::Else) {
      // The keyword must match the one that opened this control, so {{if}} can't continue with
      // {{else with}}, and range has no such form. {{if .A}}x{{else if .B}}y{{end}} becomes an If
      // whose alt holds a second If; the nested call consumes the single {{end}}.
      if (n.kind != Node::Kind::Range && isKeyword(word)) {
        // {{else if ...}} and {{else with ...}}: a nested control that takes our {{end}}.
        const int elseLine = next().line;
        if (auto r = control(word, elseLine, n.alt); !r) return r;
      } else {
        if (auto r = expectClose("else"); !r) return r;
        auto altStop = list(n.alt, false);
        if (!altStop) return std::unexpected(altStop.error());
        if (*altStop == Stop::Eof) return failAt(peek(), "unexpected EOF");
        // list() has just consumed the else, so the token before pos_ supplies the line for the
        // message.
        if (*altStop == Stop::Else) return failAt(tokens_[pos_ - 1], "unexpected {{else}}");
      }
    }
    vars_.resize(scope);
    out.push_back(std::move(n));
    return true;
  }

  // Takes a string literal and nothing else, so which template is called is fixed at parse time.
  Result<std::string> templateName(std::string_view clause) {
    const Token& t = next();
    if (t.kind != K::String) return unexpected(t, clause);
    return t.value;
  }

  // Parses the body of a define or block into a tree of its own.
  R body(std::string name, int line) {
    // The local shared pointer owns the tree while tree_ points at it, since it joins trees_ only
    // once complete. A block nested in another therefore comes before its outer one in the result.
    auto tree = std::make_shared<Tree>();
    tree->name = std::move(name);
    Tree* outer = tree_;
    auto outerVars = std::move(vars_);
    const int outerRange = rangeDepth_;
    tree_ = tree.get();
    // A moved-from vector has an unspecified state, hence the clear. The body sees no outer
    // variable, and $ resolves to slot 0 there as well.
    vars_.clear();
    // A body stands apart from the place where it is written, so a break in a block can't reach a
    // range around that block.
    rangeDepth_ = 0;
    auto stop = list(tree->root, false);
    tree_ = outer;
    vars_ = std::move(outerVars);
    rangeDepth_ = outerRange;
    if (!stop) return std::unexpected(stop.error());
    if (*stop == Stop::Eof) return std::unexpected(fail(line, "unexpected EOF in " + tree->name));
    if (*stop == Stop::Else) return std::unexpected(fail(last_, "unexpected {{else}}"));
    trees_.push_back(std::move(tree));
    return true;
  }

  // Adds no node to the enclosing list; the body shows up only as a tree of its own.
  R define(int line) {
    auto name = templateName("define clause");
    if (!name) return std::unexpected(name.error());
    if (auto r = expectClose("define clause"); !r) return r;
    return body(std::move(*name), line);
  }

  // A block is a define and a call in one: {{block "a" .X}}...{{end}} adds a tree named a and
  // leaves a Template node here that passes .X. Without an argument the pipe of the node stays
  // null.
  R templateCall(const std::string& word, int line, std::vector<Node>& out) {
    const std::string clause = word + " clause";
    auto name = templateName(clause);
    if (!name) return std::unexpected(name.error());
    Node n;
    n.kind = Node::Kind::Template;
    n.line = line;
    n.text = *name;
    if (peek().kind == K::Close) {
      next();
    } else {
      auto pipe = pipeline(clause, false, false);
      if (!pipe) return std::unexpected(pipe.error());
      n.pipe = std::move(*pipe);
    }
    if (word == "block") {
      if (auto r = body(*name, line); !r) return r;
    }
    out.push_back(std::move(n));
    return true;
  }

  R breakOrContinue(const std::string& word, int line, std::vector<Node>& out) {
    if (rangeDepth_ == 0) return std::unexpected(fail(line, "{{" + word + "}} outside {{range}}"));
    if (auto r = expectClose(word); !r) return r;
    Node n;
    n.kind = word == "break" ? Node::Kind::Break : Node::Kind::Continue;
    n.line = line;
    out.push_back(std::move(n));
    return true;
  }

  // Searches from the newest entry back, so an inner declaration hides an outer one of the same
  // name.
  std::optional<int> lookupVar(std::string_view name) const {
    if (name == "$") return 0;
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return std::nullopt;
  }

  // Parses optional declarations and then commands joined by |, and consumes the end: a right
  // parenthesis if paren is set, else the closing delimiter. range permits two names, as in $i, $v
  // := .Items.
  Result<std::shared_ptr<const Pipe>> pipeline(std::string_view context, bool paren, bool range) {
    auto pipe = std::make_shared<Pipe>();
    pipe->line = peek().line;
    std::vector<std::string> declared;
    // Declarations: $x := ..., $x = ..., and in range $i, $v := ...
    if (peek().kind == K::Var && (peek(1).kind == K::Declare || peek(1).kind == K::Assign ||
                                  (peek(1).kind == K::Comma && peek(2).kind == K::Var))) {
      std::vector<std::string> names{next().value};
      if (peek().kind == K::Comma) {
        next();
        if (!range) return failAt(peek(), "too many declarations in " + std::string(context));
        names.push_back(next().value);
        // Two names can be declared but not assigned, so $i, $v = .Items stops here.
        if (peek().kind != K::Declare) return unexpected(peek(), context);
      }
      const Token& op = next();
      if (op.kind == K::Assign) {
        for (const std::string& n : names) {
          auto slot = lookupVar(n);
          if (!slot) return failAt(op, "undefined variable \"" + n + "\"");
          pipe->decl.push_back(*slot);
        }
      } else {
        for (const std::string& n : names) {
          // Each declaration takes a fresh slot of the current tree, and leaving a scope doesn't
          // give it back: $x declared in two neighbouring ifs gets two slots.
          pipe->decl.push_back(tree_->slots++);
          declared.push_back(n);
        }
      }
    }
    while (true) {
      auto cmd = command();
      if (!cmd) return std::unexpected(cmd.error());
      const bool empty = cmd->operands.empty();
      if (!empty) {
        // A later stage has to start with a function or builtin: .A | len passes, .A | .B fails at
        // stage 2.
        if (!pipe->cmds.empty() && cmd->operands[0].kind != Operand::Kind::Func) {
          return failAt(peek(),
                        "non executable command in pipeline stage " + std::to_string(pipe->cmds.size() + 1));
        }
        pipe->cmds.push_back(std::move(*cmd));
      }
      const Token& t = peek();
      if (t.kind == K::Pipe) {
        if (empty) return failAt(t, "missing value for " + std::string(context));
        next();
        continue;
      }
      if (t.kind == (paren ? K::RParen : K::Close)) {
        // Catches both {{}} and a pipeline that ends in a bar, such as {{.A | }}.
        if (empty) {
          return failAt(t, "missing value for " + std::string(context));
        }
        next();
        break;
      }
      return unexpected(t, context);
    }
    // Names become visible only now, after the commands are parsed, so in {{$x := $x}} the
    // right-hand side still means the earlier $x.
    for (std::size_t i = 0; i < declared.size(); ++i) vars_.emplace_back(declared[i], pipe->decl[i]);
    return pipe;
  }

  // Collects operands up to a bar, a closing token or Eof, which is left for pipeline() to judge.
  // It may return a command without operands, and the caller must check for that.
  Result<Command> command() {
    Command cmd;
    while (true) {
      const Token& t = peek();
      if (t.kind == K::Pipe || t.kind == K::Close || t.kind == K::RParen || t.kind == K::Eof) break;
      if (!cmd.text.empty()) cmd.text += ' ';
      const std::size_t start = pos_;
      auto op = operand();
      if (!op) return std::unexpected(op.error());
      // Rebuilds the source from the raw tokens with each run of white space as one blank, so
      // index  .Items   0 is kept as index .Items 0.
      for (std::size_t i = start; i < pos_; ++i) {
        if (i > start && tokens_[i].space) cmd.text += ' ';
        cmd.text += tokens_[i].raw;
      }
      cmd.operands.push_back(std::move(*op));
    }
    // Arguments need a plain function in front. A function name followed by fields, as in f.A 1,
    // doesn't count as one and is refused like .X 1.
    if (cmd.operands.size() > 1 &&
        (cmd.operands[0].kind != Operand::Kind::Func || !cmd.operands[0].fields.empty())) {
      return failAt(peek(), "can't give argument to non-function " + firstWord(cmd.text));
    }
    // nil is fine as an argument, as in eq .X nil, but not as a whole command.
    if (cmd.operands.size() == 1 && cmd.operands[0].kind == Operand::Kind::Nil) {
      return failAt(peek(), "nil is not a command");
    }
    return cmd;
  }

  static std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

  // Reads one operand plus the fields attached to it without white space: .A.B, $x.A and (index .M
  // 1).A are each a single operand.
  Result<Operand> operand() {
    const Token& t = next();
    Operand op;
    switch (t.kind) {
      case K::Ident: {
        op.kind = Operand::Kind::Func;
        op.name = t.value;
        // The FuncMap is asked first, so an entry named len replaces the builtin. op.func points
        // at that entry, so the map must stay alive and keep it for as long as the tree uses the
        // pointer.
        if (auto it = funcs_.find(t.value); it != funcs_.end()) {
          op.func = &it->second;
        } else if ((op.builtin = builtinOf(t.value)) == Builtin::None) {
          return failAt(t, "function \"" + t.value + "\" not defined");
        }
        break;
      }
      case K::Dot:
        op.kind = Operand::Kind::Dot;
        break;
      case K::Field:
        op.kind = Operand::Kind::Dot;
        op.fields.emplace_back(t.value);
        break;
      case K::Var: {
        auto slot = lookupVar(t.value);
        if (!slot) return failAt(t, "undefined variable \"" + t.value + "\"");
        op.kind = Operand::Kind::Var;
        op.slot = *slot;
        op.name = t.value;
        break;
      }
      case K::LParen: {
        auto pipe = pipeline("parenthesized pipeline", true, false);
        if (!pipe) return std::unexpected(pipe.error());
        op.kind = Operand::Kind::Pipe;
        op.pipe = std::move(*pipe);
        break;
      }
      case K::String:
        op.kind = Operand::Kind::Literal;
        op.literal = Value(t.value);
        // Returns without looking for fields: in "s".A the field becomes a second operand, which
        // command() then refuses.
        return op;
      case K::Bool:
        op.kind = Operand::Kind::Literal;
        op.literal = Value(t.value == "true");
        return op;
      case K::Nil:
        op.kind = Operand::Kind::Nil;
        return op;
      case K::Char:
      case K::Number: {
        auto v = number(t);
        if (!v) return std::unexpected(v.error());
        op.kind = Operand::Kind::Literal;
        op.literal = *v;
        return op;
      }
      default:
        return unexpected(t, "operand");
    }
    while (peek().kind == K::Field && !peek().space) op.fields.emplace_back(next().value);
    return op;
  }

  // Tries an integer first, then a floating-point value for decimal input. Both attempts must
  // consume all the digits, so 12ab fails while 1e3, where the integer attempt stops at the e,
  // becomes the double 1000.
  Result<Value> number(const Token& t) {
    std::string_view s = t.value;
    if (t.kind == K::Char) {
      std::int64_t v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      return Value(v);
    }
    std::string_view digits = s;
    const bool negative = !digits.empty() && digits[0] == '-';
    // The sign is taken off here because from_chars accepts no plus, and no minus for an unsigned
    // type.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    }
    std::uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      // Allows one more on the negative side: -9223372036854775808 fits, and negating as unsigned
      // avoids signed overflow. Without the minus the same digits fall through and become a
      // double.
      if (u <= static_cast<std::uint64_t>(INT64_MAX) ||
          (negative && u == static_cast<std::uint64_t>(INT64_MAX) + 1)) {
        return Value(negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u));
      }
    }
    // Hex stays integer-only, so a hex value beyond 64 bits is an error rather than a rounded
    // double.
    if (base == 10) {
      double d = 0;
      auto f = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      if (f.ec == std::errc() && f.ptr == digits.data() + digits.size()) return Value(negative ? -d : d);
    }
    return failAt(t, "bad number syntax: \"" + std::string(s) + "\"");
  }

  std::string_view name_;
  std::vector<Token> tokens_;
  // Held by reference, so the caller's map must outlive the parser.
  const FuncMap& funcs_;
  std::size_t pos_ = 0;
  // Line of the token consumed last, for errors found after the offending action has been read.
  int last_ = 1;
  std::vector<std::shared_ptr<Tree>> trees_;
  Tree* tree_ = nullptr;
  // Visible variables and their slots, innermost last; closing a scope cuts the vector back to its
  // earlier size.
  std::vector<std::pair<std::string, int>> vars_;
  // Number of range bodies open around the current position, counted within the current tree.
  int rangeDepth_ = 0;
};

}  // namespace

// text must stay alive during the call, since the tokens view it.
Result<std::vector<std::shared_ptr<Tree>>> Parse(std::string_view name, std::string_view text,
                                                 const FuncMap& funcs) {
  auto tokens = Lexer(name, text).Run();
  if (!tokens) return std::unexpected(tokens.error());
  return Parser(name, std::move(*tokens), funcs).Run();
}

// Joins the texts kept by command(). Declarations aren't part of them, so {{$x := .A | len}} gives
// .A | len.
std::string PipeText(const Pipe& p) {
  std::string s;
  for (const Command& c : p.cmds) {
    if (!s.empty()) s += " | ";
    s += c.text;
  }
  return s;
}

// True for a tree with no nodes or with white space alone. Comments and defines leave no nodes, so
// a file made up of defines counts as empty; a block leaves a Template node and doesn't.
bool Tree::Empty() const {
  for (const Node& n : root) {
    if (n.kind != Node::Kind::Text) return false;
    for (char c : n.text) {
      if (!isSpace(c)) return false;
    }
  }
  return true;
}

}  // namespace platform::tmpl::detail
