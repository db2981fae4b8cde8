/*
 * Checks the escaping functions and the document writer in three ways. Fixed rows spell out the
 * output for text and for attributes, random bytes are judged by a predicate, and one small
 * document is compared whole. The predicate steps through the output with the UTF-8 decoder that
 * the escaper also uses, so it judges characters and entities, not the decoder itself.
 */
#include "platform/xml/xml.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/base/utf8.h"

namespace platform::xml {
namespace {

// One input with both outputs, because double quotes, tabs and line feeds are escaped only in
// attributes.
struct Row {
  const char* name;
  std::string input;
  std::string text;       // as character data
  std::string attribute;  // as an attribute value
};

// U+FFFD `n` times.
std::string replaced(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\uFFFD";
  return out;
}

TEST(Xml, EscapesTextsAndDropsWhatXmlCannotHold) {
  // The control row joins "b" separately, since \x7fb would be read as one longer hex escape. In
  // the invalid row 0xc3 is replaced alone, as "(" cannot continue it, and the cut-off 0xe2 0x82
  // counts as two bytes.
  const Row rows[] = {
      {"plain", "Буквоплёт: go", "Буквоплёт: go", "Буквоплёт: go"},
      {"markup", "<p class=\"x\">a & b</p>", "&lt;p class=\"x\"&gt;a &amp; b&lt;/p&gt;",
       "&lt;p class=&quot;x&quot;&gt;a &amp; b&lt;/p&gt;"},
      {"cdata end and entities", "]]> &amp; </content>", "]]&gt; &amp;amp; &lt;/content&gt;",
       "]]&gt; &amp;amp; &lt;/content&gt;"},
      {"whitespace", "a\tb\nc\rd", "a\tb\nc&#13;d", "a&#9;b&#10;c&#13;d"},
      {"C0 controls and DEL", std::string("a\x01\x08\x0b\x0c\x1f\x7f") + "b", "ab", "ab"},
      {"C1 controls", "a\u0080\u009fb", "ab", "ab"},
      {"noncharacters", "a\uFFFE\uFFFFb\uFDD0", "ab\uFDD0", "ab\uFDD0"},
      {"invalid UTF-8", "a\xff\xc3(b\xe2\x82", "a" + replaced(2) + "(b" + replaced(2),
       "a" + replaced(2) + "(b" + replaced(2)},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", replaced(5), replaced(5)},
      {"astral", "\U0001F600", "\U0001F600", "\U0001F600"},
      {"empty", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The leading bracket shows that both functions append to what the string already holds.
    std::string text = "[", attribute = "[";
    AppendText(text, row.input);
    AppendAttributeValue(attribute, row.input);
    EXPECT_EQ(text, "[" + row.text);
    EXPECT_EQ(attribute, "[" + row.attribute);
  }
}

// Whether `out` holds only characters XML allows, and markup only as entities.
bool wellFormedText(std::string_view out) {
  if (!utf8::ValidText(out)) return false;
  for (std::string_view rest = out; !rest.empty();) {
    const utf8::Rune rune = utf8::Decode(rest);
    const char32_t c = rune.value;
    // Raw tab and LF pass here, while '>' and '"' are refused everywhere, which is stricter than
    // XML itself.
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c <= 0x9f) || c == 0xfffe || c == 0xffff ||
        c == '<' || c == '>' || c == '"' || c == '\r') {
      return false;
    }
    if (c == '&') {
      // Without a ';' end is npos, end + 1 wraps to 0 and the empty entity matches none of the
      // names.
      const std::size_t end = rest.find(';');
      const std::string_view entity = rest.substr(0, end + 1);
      if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;" &&
          entity != "&#9;" && entity != "&#10;" && entity != "&#13;") {
        return false;
      }
    }
    // After an entity only its '&' is skipped; the rest is checked as ordinary characters in the
    // next rounds.
    rest.remove_prefix(rune.length);
  }
  return true;
}

TEST(Xml, AnyBytesComeOutAsCharacters) {
  // The fixed seed makes a failing round repeatable. Lengths run from 0 to 63, so empty input
  // occurs too.
  std::mt19937 random(20240501);
  for (int round = 0; round < 2000; ++round) {
    std::string input(random() % 64, '\0');
    for (char& c : input) c = static_cast<char>(random() % 256);
    std::string attribute;
    AppendAttributeValue(attribute, input);
    ASSERT_TRUE(wellFormedText(attribute)) << round;
  }
}

TEST(Xml, WriterNestsAndIndentsElements) {
  Writer writer;
  writer.Open("feed", {{"xmlns", "http://www.w3.org/2005/Atom"}, {"xml:lang", "ru"}});
  writer.Element("title", "A & B", {{"type", "text"}});
  writer.Empty("link", {{"href", "https://example.org/?a=1&b=\"2\""}});
  writer.Open("entry");
  writer.Element("content", "<p>x</p>");
  writer.Element("summary", "");
  // Feed and entry are still open here, so Finish has to close them, innermost first.
  EXPECT_EQ(std::move(writer).Finish(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:lang=\"ru\">\n"
            "  <title type=\"text\">A &amp; B</title>\n"
            "  <link href=\"https://example.org/?a=1&amp;b=&quot;2&quot;\"/>\n"
            "  <entry>\n"
            "    <content>&lt;p&gt;x&lt;/p&gt;</content>\n"
            "    <summary></summary>\n"
            "  </entry>\n"
            "</feed>\n");
}

}  // namespace
}  // namespace platform::xml
