#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// XML 1.0 documents in UTF-8 that stay well-formed whatever their texts hold.
namespace platform::xml {

// An attribute: its name, written as given, and its value, escaped.
struct Attribute {
  std::string_view name;
  std::string_view value;
};

// `text` as character data: markup characters are escaped; what XML cannot
// hold (control characters other than tab, LF and CR, U+FFFE and U+FFFF) is
// dropped, and each byte of invalid UTF-8 becomes U+FFFD.
void AppendText(std::string& out, std::string_view text);
// The same for an attribute value in double quotes, with the quote and
// whitespace escaped too, so that a parser reads back the value as it was.
void AppendAttributeValue(std::string& out, std::string_view value);

// Writes a document element by element, one per line, indented. Element and
// attribute names are the program's own and written as they are; every text
// and value is escaped as above.
class Writer {
 public:
  // Starts the document with its XML declaration.
  Writer();

  // The start tag of an element that Close ends.
  void Open(std::string_view name, std::initializer_list<Attribute> attributes = {});
  void Close();
  // An element holding `text`.
  void Element(std::string_view name, std::string_view text,
               std::initializer_list<Attribute> attributes = {});
  // An element without content.
  void Empty(std::string_view name, std::initializer_list<Attribute> attributes);

  // The bytes written so far, without what Finish adds.
  std::size_t Size() const { return out_.size(); }
  // The document, with the elements still open closed.
  std::string Finish() &&;

 private:
  void startTag(std::string_view name, std::initializer_list<Attribute> attributes);

  std::string out_;
  std::vector<std::string> open_;
};

}  // namespace platform::xml
