/*
 * Pins down the reading-time line and the HTML handling of article texts with tables of inputs and
 * exact expected outputs. Each test loops over its cases with EXPECT_EQ and streams the case's
 * name or number, so one failure neither stops the rest nor hides which input broke. Generated
 * paragraphs feed the word counter, and its count feeds the reading time, which checks the two
 * together.
 */
#include "internal/helpers/prose.h"

#include <gtest/gtest.h>

#include <string>

namespace helpers {
namespace {

// `words` words of text in paragraphs.
std::string text(std::size_t words) {
  std::string out = "<p>";
  // Word 20, 40 and so on closes its paragraph and opens the next, so 45 words give paragraphs of
  // 20, 20 and 5. A multiple of 20 leaves an empty last paragraph, which must add no word.
  for (std::size_t i = 0; i < words; ++i) out += i % 20 == 19 ? "слово</p>\n<p>" : "слово ";
  return out + "</p>";
}

TEST(ReadingTime, RussianPluralOfTheMinutes) {
  struct Case {
    std::size_t minutes;
    const char* shown;
  };
  // The last two digits choose the form: 21 and 101 take the singular, 22 and 122 the form for 2
  // to 4, while 11, 12, 14, 111 and 112 take the same form as 5.
  for (const Case& c :
       {Case{1, "1 минута чтения"}, Case{2, "2 минуты чтения"}, Case{4, "4 минуты чтения"},
        Case{5, "5 минут чтения"}, Case{11, "11 минут чтения"}, Case{12, "12 минут чтения"},
        Case{14, "14 минут чтения"}, Case{20, "20 минут чтения"}, Case{21, "21 минута чтения"},
        Case{22, "22 минуты чтения"}, Case{25, "25 минут чтения"}, Case{101, "101 минута чтения"},
        Case{111, "111 минут чтения"}, Case{112, "112 минут чтения"}, Case{122, "122 минуты чтения"}}) {
    // Exact multiples of the rate keep rounding out of this test.
    EXPECT_EQ(ReadingTime(c.minutes * kWordsPerMinute), c.shown) << c.minutes;
  }
}

TEST(ReadingTime, WholeMinutesAndAtLeastOne) {
  struct Case {
    std::size_t words;
    const char* shown;
  };
  // The numbers fit 180 words a minute rounded to the nearest: 269 is just under 1.5 minutes and
  // gives 1, 270 is 1.5 and gives 2. Zero words still show one minute.
  for (const Case& c : {Case{0, "1 минута чтения"}, Case{10, "1 минута чтения"}, Case{269, "1 минута чтения"},
                        Case{270, "2 минуты чтения"}, Case{1439, "8 минут чтения"}}) {
    EXPECT_EQ(ReadingTime(c.words), c.shown) << c.words;
  }
  EXPECT_EQ(ReadingTime(WordCount(text(8 * kWordsPerMinute))), "8 минут чтения");
}

TEST(WordCount, CountsTheTextNotTheMarkup) {
  struct Case {
    const char* name;
    const char* html;
    std::size_t words;
  };
  // Named so that it outlives the loop: Case keeps only the pointer from c_str().
  const std::string generated = text(45);
  for (
      const Case& c : {
          // In the code case the words are for, i, 0, i, n, i: operators and the entity &lt; count
          // for nothing.
          Case{"empty", "", 0},
          Case{"tags and attributes", R"(<p class="lead" title="не слова">Три слова&nbsp;здесь</p>)", 3},
          Case{"a comment", "<!-- пропущено <b>целиком</b> --><p>одно</p>", 1},
          Case{"block tags part words", "<h2>Заголовок</h2><p>Абзац</p>", 2},
          Case{"punctuation", "Да — нет, «может» быть… 42 раза!", 6},
          Case{
              "code",
              R"(<pre><code class="language-go"><span class="hl kwa">for</span> i := 0; i &lt; n; i++ {}</code></pre>)",
              6},
          Case{"Latin, Cyrillic and digits", "GOMAXPROCS ёлка Ölbaum x86_64", 4},
          Case{"a bare < and &", "a < b & c", 3},
          Case{"generated", generated.c_str(), 45},
      }) {
    EXPECT_EQ(WordCount(c.html), c.words) << c.name;
  }
}

TEST(FocusableCodeBlocks, EveryPreBecomesANamedFocusableRegion) {
  struct Case {
    const char* name;
    const char* html;
    const char* out;
  };
  for (
      const Case& c : {
          // The new attributes go right after the tag name, and a block that already has a role or
          // tabindex, in any letter case, stays unchanged.
          Case{
              "a highlighted block names its language",
              R"(<pre><code class="language-go"><span class="hl kwa">func</span></code></pre>)",
              R"(<pre tabindex="0" role="region" aria-label="Код: go"><code class="language-go"><span class="hl kwa">func</span></code></pre>)"},
          Case{"a block without a language", "<p>a</p>\n<pre><code>x := 1</code></pre>",
               R"(<p>a</p>
<pre tabindex="0" role="region" aria-label="Фрагмент кода"><code>x := 1</code></pre>)"},
          Case{
              "attributes of its own stay after", R"(<PRE class="wide" data-x='a>b'>text</PRE>)",
              R"(<PRE tabindex="0" role="region" aria-label="Фрагмент кода" class="wide" data-x='a>b'>text</PRE>)"},
          Case{
              "several blocks", "<pre>a</pre><pre><code class=\"language-c++\">b</code></pre>",
              R"(<pre tabindex="0" role="region" aria-label="Фрагмент кода">a</pre><pre tabindex="0" role="region" aria-label="Код: c++"><code class="language-c++">b</code></pre>)"},
          Case{"the author's own region", R"(<pre role="figure">a</pre><pre TabIndex=-1>b</pre>)",
               R"(<pre role="figure">a</pre><pre TabIndex=-1>b</pre>)"},
          Case{"not a pre", "<p>a <pref> b</p><prefix>", "<p>a <pref> b</p><prefix>"},
          Case{"in a comment", "<!-- <pre>x</pre> -->", "<!-- <pre>x</pre> -->"},
          Case{"escaped in code", "<code>&lt;pre&gt;</code>", "<code>&lt;pre&gt;</code>"},
          Case{"a tag cut off", R"(<pre class="a)", R"(<pre class="a)"},
          Case{"no markup", "текст", "текст"},
      }) {
    const std::string once = FocusableCodeBlocks(c.html);
    EXPECT_EQ(once, c.out) << c.name;
    // The first pass leaves a role and tabindex behind, so a second must change nothing.
    EXPECT_EQ(FocusableCodeBlocks(once), once) << c.name << ": a second pass";
  }
}

}  // namespace
}  // namespace helpers
