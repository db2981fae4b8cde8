/*
 * Turns the text of a ".env" file into entries and lets environment variables replace their
 * values. The parser cuts the text into lines, splits each into key and raw value, then unquotes
 * and expands the value before the next line is read. A value can therefore refer to keys above it
 * but not below. Override works on the finished entries, so values already expanded from a
 * replaced key stay as they were.
 */
#include "platform/dotenv/dotenv.h"

#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/text.h"

namespace platform::dotenv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool isKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Names after "$" have no lower case, unlike keys: in "pa$Secret" the name is "S" and "ecret"
// stays as text.
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// Cuts the leading key characters off `text` and returns them; the key is empty when the first
// character cannot belong to one.
std::string_view takeKey(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && isKeyChar(text[length])) ++length;
  const std::string_view key = text.substr(0, length);
  text.remove_prefix(length);
  return key;
}

// Lines end at LF, CR or CR LF.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // CR LF counts as one break, so it yields no blank line in between. compare stops at the end
    // of the text, so a final lone CR or LF removes one character.
    text.remove_prefix(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
  }
  return lines;
}

std::unexpected<Error> noMatch(std::string_view line) {
  return Fail("line `" + std::string(line) + "` doesn't match format");
}

// An assignment line split into its parts; `value` is still raw.
struct Assignment {
  std::string_view key;
  std::string_view value;
};

// `KEY=VALUE`, `KEY = VALUE` or `KEY: VALUE`, with `export ` in front or not.
std::optional<Assignment> splitAssignment(std::string_view line) {
  // The plain form is tried first, so "export=1" assigns a key named "export". In "export A=1" no
  // "=" follows that first word, and the second pass skips it.
  for (const bool exported : {false, true}) {
    std::string_view rest = line;
    if (exported) {
      if (!rest.starts_with("export") || rest.size() == 6 || !isBlank(rest[6])) return std::nullopt;
      rest = skipBlanks(rest.substr(6));
    }
    const std::string_view key = takeKey(rest);
    if (key.empty()) continue;
    // The colon must touch the key and have a blank after it: "A: 1" matches, "A:1" and "A : 1" do
    // not.
    if (rest.starts_with(':') && rest.size() > 1 && isBlank(rest[1]))
      return Assignment{key, skipBlanks(rest.substr(1))};
    rest = skipBlanks(rest);
    if (rest.starts_with('=')) return Assignment{key, skipBlanks(rest.substr(1))};
  }
  return std::nullopt;
}

// `export KEY` alone: the key when the line has that form.
std::optional<std::string_view> exportedName(std::string_view line) {
  if (!line.starts_with("export") || line.size() == 6 || !isBlank(line[6])) return std::nullopt;
  std::string_view rest = skipBlanks(line.substr(6));
  const std::string_view key = takeKey(rest);
  if (key.empty() || !rest.empty()) return std::nullopt;
  return key;
}

// Where the quote that opens `value` closes, or npos. Inside double quotes a
// backslash escapes the character after it.
std::size_t closingQuote(std::string_view value) {
  const char quote = value.front();
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (quote == '"' && value[i] == '\\') {
      // Steps over the escaped character, so the quote in \" does not close the value.
      ++i;
    } else if (value[i] == quote) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Holds the state of one parse. Run uses up the recorded assignments when it returns, so a parser
// serves a single text.
class Parser {
 public:
  explicit Parser(const Lookup& environment) : environment_(environment) {}

  Result<Entries> Run(std::string_view text) {
    // A UTF-8 byte order mark is dropped at the very start; elsewhere it is ordinary text and
    // fails to match as a key.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::vector<std::string_view> lines = splitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = trim(lines[i]);
      if (line.empty() || line.starts_with('#')) continue;

      const auto assignment = splitAssignment(line);
      if (!assignment) {
        const auto name = exportedName(line);
        if (!name) return noMatch(line);
        // Only assignments made earlier in this text count here; a variable set in the environment
        // does not help.
        if (!values_.contains(std::string(*name))) {
          return Fail("line `" + std::string(line) + "` has an unset variable");
        }
        continue;
      }

      std::string value;
      const std::string_view raw = assignment->value;
      if (raw.starts_with('\'') || raw.starts_with('"')) {
        // A quote left open takes in the following lines, joined by line feeds.
        std::string joined(raw);
        std::size_t close = closingQuote(joined);
        while (close == std::string::npos) {
          // Moves the index of the outer loop, so lines taken into the value are not parsed again
          // as assignments.
          if (++i == lines.size()) return Fail("missing quotes");
          const std::string_view next = trim(lines[i]);
          joined += '\n';
          joined += next;
          close = closingQuote(joined);
        }
        const std::string_view tail = trim(std::string_view(joined).substr(close + 1));
        if (!tail.empty() && !tail.starts_with('#')) {
          // `raw` is a view into `line`, so the pointer difference is the length of the part
          // before the value. The message thus shows that part and all joined lines.
          return noMatch(std::string(line.substr(0, raw.data() - line.data())) + joined);
        }
        const std::string_view inner = std::string_view(joined).substr(1, close - 1);
        // Single quotes keep their content as it stands, with neither escapes nor variables.
        value = raw.front() == '\'' ? std::string(inner) : expand(inner, true);
      } else {
        // The first "#" ends an unquoted value even without a blank before it, so "se#cret" gives
        // "se".
        value = expand(trim(raw.substr(0, raw.find('#'))), false);
      }
      assign(std::string(assignment->key), std::move(value));
    }
    return entries();
  }

 private:
  // Replaces $NAME and ${NAME}; "\$" is a literal "$". With `escapes` (double
  // quotes) "\n" and "\r" are line breaks and a backslash before anything else
  // is dropped.
  std::string expand(std::string_view text, bool escapes) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // Without `escapes` a backslash is special only before "$", which leaves a value such as
      // C:\dir unchanged.
      if (c == '\\' && i + 1 < text.size() && (escapes || text[i + 1] == '$')) {
        const char next = text[++i];
        out += next == 'n' && escapes ? '\n' : next == 'r' && escapes ? '\r' : next;
        continue;
      }
      if (c != '$') {
        out += c;
        continue;
      }
      const bool braced = i + 1 < text.size() && text[i + 1] == '{';
      const std::size_t start = i + (braced ? 2 : 1);
      std::size_t end = start;
      while (end < text.size() && isNameChar(text[end])) ++end;
      // With no name or no closing brace the "$" is plain text, and the loop copies what follows:
      // "${HOME" comes out unchanged.
      if (end == start || (braced && (end == text.size() || text[end] != '}'))) {
        out += c;
        continue;
      }
      out += variable(std::string(text.substr(start, end - start)));
      // Stops on the last character used, since the loop adds one: for "$AB/" `end` is 3, i
      // becomes 2, and "/" is read next.
      i = braced ? end : end - 1;
    }
    return out;
  }

  // A variable that is set but empty still wins over the key in the file. An unknown name gives
  // empty text, and the result is not expanded again.
  std::string variable(const std::string& name) const {
    if (auto value = environment_(name)) return *value;
    if (auto found = values_.find(name); found != values_.end()) return found->second;
    return {};
  }

  // Keeps the latest value for lookups and, separately, every assignment in order for the result.
  void assign(std::string key, std::string value) {
    values_.insert_or_assign(key, value);
    assignments_.push_back({std::move(key), std::move(value)});
  }

  // The last assignment of each key, in the order of those assignments.
  Entries entries() {
    std::vector<bool> last(assignments_.size(), false);
    std::unordered_set<std::string_view> seen;
    // Going backwards, the first sight of a key is its last assignment: A, B, A marks the second
    // and third. The set views keys inside assignments_, so moving them out waits for the next
    // loop.
    for (std::size_t i = assignments_.size(); i-- > 0;) last[i] = seen.insert(assignments_[i].key).second;
    Entries out;
    for (std::size_t i = 0; i < assignments_.size(); ++i) {
      if (last[i]) out.push_back(std::move(assignments_[i]));
    }
    return out;
  }

  // A reference, so the lookup must outlive the parser.
  const Lookup& environment_;
  std::unordered_map<std::string, std::string> values_;
  Entries assignments_;
};

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  // Copied because the environment may change the text later. A variable set to nothing gives an
  // empty string, not nullopt.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

Result<Entries> Parse(std::string_view text, const Lookup& environment) {
  return Parser(environment).Run(text);
}

void Override(Entries& entries, const Lookup& environment) {
  for (Entry& entry : entries) {
    if (auto value = environment(ToUpper(entry.key)); value && !value->empty())
      entry.value = std::move(*value);
  }
}

}  // namespace platform::dotenv
