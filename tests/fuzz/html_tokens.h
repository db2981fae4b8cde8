#pragma once

#include <string>
#include <string_view>
#include <vector>

// A small HTML tokenizer of its own, apart from the template engine's
// escaper, that sees a document's structure as a browser's tokenizer does:
// tags with their attributes, comments, and the raw text of script, style
// and the elements like them. Enough to tell two documents' shapes apart.
namespace fuzz::html {

struct Attribute {
  std::string name;   // in lower case
  std::string value;  // with character references decoded
};

struct Token {
  enum class Kind { Text, StartTag, EndTag, Comment, RawText, Unterminated };
  Kind kind = Kind::Text;
  std::string name;  // a tag's, in lower case; for RawText, the element whose text it is
  std::vector<Attribute> attributes;
};

std::vector<Token> Tokenize(std::string_view document);

// `value` with the character references a browser decodes in an attribute.
std::string DecodeReferences(std::string_view value);

}  // namespace fuzz::html
