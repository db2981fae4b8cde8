#include "platform/highlight/highlight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform::highlight {
namespace {

using testing::HasSubstr;
using testing::Not;

// Shows what the scanner hands on and where the answer lands.
Highlighter bracketing(std::vector<std::string>& calls) {
  // Holds `calls` by reference, so the vector must outlive the returned function. The code is put
  // back without escaping, which makes the decoding visible in the result.
  return [&calls](std::string_view language, std::string_view code) -> Result<std::optional<std::string>> {
    calls.push_back(std::string(language) + ":" + std::string(code));
    // Plays the part of a language the highlighter does not know; the call is recorded all the
    // same.
    if (language == "unknown") return std::nullopt;
    return "<span class=\"hl\">[" + std::string(code) + "]</span>";
  };
}

TEST(HighlightBlocksTest, ReplacesTheContentOfLanguageBlocksOnly) {
  struct Case {
    const char* name;
    std::string html;
    std::string want;
    std::vector<std::string> calls;
  };
  // An empty call list matters as much as the unchanged HTML: it shows that the scanner left the
  // block alone by itself, whereas the "unknown" case shows a block that was offered and declined.
  // The case with references mixes named, decimal and hexadecimal ones with a bare ampersand.
  const std::vector<Case> cases = {
      {"no block", "<p>a &amp; b</p>", "<p>a &amp; b</p>", {}},
      {"a block without a language", "<pre><code>x</code></pre>", "<pre><code>x</code></pre>", {}},
      {"a block with a language",
       "<p>a</p>\n<pre><code class=\"language-go\">x := 1\n</code></pre>\n<p>b</p>",
       "<p>a</p>\n<pre><code class=\"language-go\"><span class=\"hl\">[x := "
       "1\n]</span></code></pre>\n<p>b</p>",
       {"go:x := 1\n"}},
      {"references decoded",
       "<pre><code class=\"language-cpp\">a &lt; b &amp;&amp; &quot;c&quot; &#39;d&#x27; & e</code></pre>",
       "<pre><code class=\"language-cpp\"><span class=\"hl\">[a < b && \"c\" 'd' & e]</span></code></pre>",
       {"cpp:a < b && \"c\" 'd' & e"}},
      {"two blocks",
       "<pre><code class=\"language-sql\">1</code></pre><pre><code class=\"language-c++\">2</code></pre>",
       "<pre><code class=\"language-sql\"><span class=\"hl\">[1]</span></code></pre>"
       "<pre><code class=\"language-c++\"><span class=\"hl\">[2]</span></code></pre>",
       {"sql:1", "c++:2"}},
      {"an unknown language stays as it was",
       "<pre><code class=\"language-unknown\">a &lt; b</code></pre>",
       "<pre><code class=\"language-unknown\">a &lt; b</code></pre>",
       {"unknown:a < b"}},
      {"markup inside is left alone",
       "<pre><code class=\"language-go\"><b>x</b></code></pre>",
       "<pre><code class=\"language-go\"><b>x</b></code></pre>",
       {}},
      {"a named reference beyond the five is left alone",
       "<pre><code class=\"language-go\">a&nbsp;b</code></pre>",
       "<pre><code class=\"language-go\">a&nbsp;b</code></pre>",
       {}},
      {"a reference to NUL is left alone",
       "<pre><code class=\"language-go\">&#0;</code></pre>",
       "<pre><code class=\"language-go\">&#0;</code></pre>",
       {}},
      {"an unterminated block",
       "<pre><code class=\"language-go\">x",
       "<pre><code class=\"language-go\">x",
       {}},
      {"an empty language",
       "<pre><code class=\"language-\">x</code></pre>",
       "<pre><code class=\"language-\">x</code></pre>",
       {}},
      {"other attributes after the class",
       "<pre><code class=\"language-go\" id=\"a\">x</code></pre>",
       "<pre><code class=\"language-go\" id=\"a\">x</code></pre>",
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    auto html = HighlightBlocks(c.html, bracketing(calls));
    ASSERT_TRUE(html) << c.name;
    EXPECT_EQ(*html, c.want) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// The error must come through with its text unchanged, and no partly highlighted HTML is returned.
TEST(HighlightBlocksTest, AFailingHighlighterFailsTheText) {
  auto html = HighlightBlocks("<pre><code class=\"language-go\">x</code></pre>",
                              [](std::string_view, std::string_view) -> Result<std::optional<std::string>> {
                                return Fail("broken");
                              });
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().Text(), "broken");
}

TEST(BoundedTest, LeavesTheBlocksBeyondABoundPlain) {
  using namespace std::chrono_literals;
  const std::string go = "<pre><code class=\"language-go\">x</code></pre>";
  const std::string other = "<pre><code class=\"language-unknown\">x</code></pre>";
  const std::string coloured = "<pre><code class=\"language-go\"><span class=\"hl\">[x]</span></code></pre>";
  struct Case {
    const char* name;
    Bounds bounds;
    std::string html;
    std::string want;
    Reached reached;
  };
  // The bound of one hour keeps time out of the cases about the count. With 2 blocks allowed, the
  // third finds the count used up, and the fourth stays plain too. Three blocks under a bound of 3
  // report no bound reached. In the mixed case the first unknown block costs nothing, the next is
  // coloured, and the third already meets the bound of 1. A time of zero is met before the first
  // block, since 0 spent is not less than 0.
  const std::vector<Case> cases = {
      {"within both bounds",
       {.blocks = 3, .time = 1h},
       go + go + go,
       coloured + coloured + coloured,
       Reached::kNone},
      {"beyond the count",
       {.blocks = 2, .time = 1h},
       go + go + go + go,
       coloured + coloured + go + go,
       Reached::kBlocks},
      {"unknown languages do not count",
       {.blocks = 1, .time = 1h},
       other + go + other + go,
       other + coloured + other + go,
       Reached::kBlocks},
      {"no time at all", {.blocks = 3, .time = 0s}, go + go, go + go, Reached::kTime},
  };
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    // Fresh for each case, because a bound already marked as reached would leave all blocks plain.
    Reached reached = Reached::kNone;
    auto html = HighlightBlocks(c.html, Bounded(bracketing(calls), c.bounds, reached));
    ASSERT_TRUE(html) << c.name;
    EXPECT_EQ(*html, c.want) << c.name;
    EXPECT_EQ(reached, c.reached) << c.name;
  }

  // Each block takes longer than the whole text may.
  Reached reached = Reached::kNone;
  std::vector<std::string> calls;
  const Highlighter slow = [&calls](std::string_view language, std::string_view code) {
    // A sleep lasts at least as long as asked, so a slow machine cannot upset the result: the
    // first block starts with nothing spent and gets its colours, and the second finds 200 ms or
    // more against a bound of 100 ms.
    std::this_thread::sleep_for(200ms);
    return bracketing(calls)(language, code);
  };
  // A count of 10 is out of reach for three blocks, so only the time can stop them.
  auto html = HighlightBlocks(go + go + go, Bounded(slow, {.blocks = 10, .time = 100ms}, reached));
  ASSERT_TRUE(html);
  EXPECT_EQ(*html, coloured + go + go);
  EXPECT_EQ(reached, Reached::kTime);
}

// The real program of the package "highlight".
class ProgramTest : public testing::Test {
 protected:
  // Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not work in a
  // function that returns a string. After a failure the empty string lets the calling test go on
  // to its own checks.
  static std::string highlight(const std::string& html) {
    auto out = HighlightBlocks(html, Program("/usr/bin/highlight"));
    EXPECT_TRUE(out) << out.error().Text();
    return out.value_or("");
  }
};

// Looks for single elements rather than whole outputs, so the markup around them may vary. "SQL"
// in capitals also checks that the language is found in any letter case.
TEST_F(ProgramTest, ColoursCppGoAndSql) {
  struct Case {
    const char* language;
    const char* code;
    std::vector<const char*> spans;
  };
  for (const Case& c : {
           Case{"cpp",
                "int main() { return 0; } // done\n",
                {"<span class=\"hl kwb\">int</span>", "<span class=\"hl kwa\">return</span>",
                 "<span class=\"hl slc\">// done</span>"}},
           Case{"go",
                "func main() {\n\tfmt.Println(\"привет\")\n}\n",
                {"<span class=\"hl kwa\">func</span>", "<span class=\"hl str\">&quot;привет&quot;</span>"}},
           Case{"SQL",
                "SELECT id FROM article WHERE url = 'x';\n",
                {"<span class=\"hl kwa\">SELECT", "<span class=\"hl str\">&apos;x&apos;</span>"}},
       }) {
    // The code goes in without escaping, which works because none of the samples contains '<' or
    // '&'; a sample with either would need references.
    const std::string html = highlight(std::string("<pre><code class=\"language-") + c.language + "\">" +
                                       c.code + "</code></pre>");
    for (const char* span : c.spans) EXPECT_THAT(html, HasSubstr(span)) << c.language;
    // The program is told to leave out the final line feed, and Program adds it again when the
    // code had one.
    EXPECT_TRUE(html.ends_with("\n</code></pre>")) << c.language << ": the last line feed is kept";
  }
}

// The name is not in the language table, so no process is started, and the references in the block
// must come back exactly as they were written.
TEST_F(ProgramTest, LeavesAnUnknownLanguagePlain) {
  const std::string block = "<pre><code class=\"language-brainfuck\">+[&lt;-]</code></pre>";
  EXPECT_EQ(highlight(block), block);
}

// The scanner decodes the references, so the program receives real tags inside the string and has
// to escape them again in its output.
TEST_F(ProgramTest, EscapesMarkupInsideCode) {
  const std::string html = highlight(
      "<pre><code class=\"language-js\">let s = \"&lt;/code&gt;&lt;script&gt;alert(1)&lt;/script&gt;\";\n"
      "</code></pre>");
  EXPECT_THAT(html, Not(HasSubstr("<script>")));
  // The first end tag found is also the one that closes the block, so the code itself brought in
  // none.
  EXPECT_EQ(html.find("</code>"), html.size() - std::string_view("</code></pre>").size())
      << "one end of code";
  EXPECT_THAT(html, HasSubstr("&lt;/code&gt;&lt;script&gt;alert(1)&lt;/script&gt;"));
  // The first pass left span elements in the block, and content with a '<' is not decoded, so the
  // second pass copies it as it stands.
  EXPECT_EQ(highlight(html), html) << "a second pass changes nothing";
}

// "go" is in the language table, so the lookup succeeds and the failure comes from starting the
// process; the message shows the prefix that Program adds.
TEST_F(ProgramTest, AMissingProgramFails) {
  auto html =
      HighlightBlocks("<pre><code class=\"language-go\">x</code></pre>", Program("/nonexistent/highlight"));
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().Text(), "highlight: cannot start /nonexistent/highlight: No such file or directory");
}

// Cancelled before the first block. The check is on the kind of the error, which would be lost if
// Program wrapped this one in a message like the others.
TEST_F(ProgramTest, ACancelledContextStartsNothing) {
  const ContextPtr gone = Context::New();
  gone->Cancel();
  auto html =
      HighlightBlocks("<pre><code class=\"language-go\">x</code></pre>", Program("/usr/bin/highlight", gone));
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().Is(kCanceled));
}

}  // namespace
}  // namespace platform::highlight
