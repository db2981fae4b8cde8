#include "platform/tmpl/detail/escapers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/html.h"
#include "platform/base/testing/texts.h"
#include "platform/base/utf8.h"

namespace platform::tmpl::detail {
namespace {

// A text's facts agree with what HTML escaping and the UTF-8 check say of it.
TEST(Escapers, ScanAgreesWithHTMLEscaping) {
  auto all = RandomTexts(3000, 40);
  for (const std::string& s : RandomTexts(3000, 60, kLatinCyrillicPieces)) all.push_back(s);
  all.push_back(RandomTexts(1, 4000).back());  // longer than one piece
  const int plainValid = TextFacts::kPlain | TextFacts::kValid;
  for (const std::string& s : all) {
    const int expected = html::Escape(s) == s ? plainValid : utf8::Valid(s) ? TextFacts::kValid : 0;
    EXPECT_EQ(ScanText(s) & plainValid, expected) << testing::PrintToString(s);
  }
}

// Words (ASCII letters, digits and - . _ ~) are told apart once, when a text
// is made, on the short and on the long way.
TEST(Escapers, ScanTellsWords) {
  const std::string longWord(40, 'w');
  const struct {
    std::string text;
    bool word;
  } cases[] = {
      {"post-1.png", true},
      {"G-XYZ_1.2~", true},
      {"17", true},
      {"", false},
      {"a b", false},
      {"/tag/x", false},
      {"a:b", false},
      {"\xD0\xB4", false},
      {longWord, true},
      {longWord + "/", false},
      {longWord + "\xD0\xB4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((ScanText(c.text) & TextFacts::kWord) != 0, c.word) << testing::PrintToString(c.text);
  }
}

// A text made only of ASCII bytes the chain is said to keep comes out of it as it went in.
TEST(Escapers, KeptTextsComeOutUnchanged) {
  using E = Escaper;
  const std::vector<std::vector<E>> chains = {{E::HTML},
                                              {E::RCDATA},
                                              {E::Unquoted},
                                              {E::Name},
                                              {E::URLFilter},
                                              {E::URLNormalize},
                                              {E::URLEscape},
                                              {E::JSValue},
                                              {E::JSString},
                                              {E::JSTemplate},
                                              {E::JSRegexp},
                                              {E::CSSValue},
                                              {E::CSSString},
                                              {E::URLFilter, E::URLNormalize, E::RCDATA},
                                              {E::URLNormalize, E::RCDATA},
                                              {E::URLEscape, E::RCDATA},
                                              {E::URLEscape, E::Unquoted},
                                              {E::URLFilter, E::CSSString},
                                              {E::JSString, E::RCDATA},
                                              {E::CSSValue, E::RCDATA}};
  const auto all = RandomTexts(2000, 6);
  for (const auto& chain : chains) {
    const KeptBytes kept = KeptBy(chain);
    for (const std::string& s : all) {
      const auto keptByte = [&](unsigned char c) { return c < 128 && kept[c]; };
      if (s.empty() || !std::ranges::all_of(s, keptByte)) continue;
      std::string out;
      EscapeChain(out, s, chain);
      EXPECT_EQ(out, s) << testing::PrintToString(s) << " through chain starting " << int(chain[0]);
    }
  }
  // What the pages print most is kept.
  for (const unsigned char c : std::string_view("post-1.png")) EXPECT_TRUE(KeptBy(chains[14])[c]) << c;
  for (const unsigned char c : std::string_view("G-XYZ")) EXPECT_TRUE(KeptBy(chains[18])[c]) << c;
}

}  // namespace
}  // namespace platform::tmpl::detail
