// What checkers that are not ours say of the pages the blog serves from a
// real PostgreSQL through the real templates: the Nu HTML checker of every
// page kind, the reader's and the author's, and axe-core in headless
// Chromium of the reader's pages at a phone's and a desktop's width. And
// how an article prints. The page sources and screenshots land in the build
// directory, tests/pages/audit-*.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "tests/pages/browsed.h"

namespace pages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Beside the demo content: an article whose code is wider than any screen,
// with a link out of the site and one within the page, and no description.
constexpr const char* kLongLines = R"sql(
INSERT INTO article (url, title, publish_time, text, is_active) VALUES ('long-lines', 'Длинные строки кода',
  '2024-07-15 00:00:00+00', $t$<p>Справка по <a href="https://example.org/docs/unique_ptr">std::unique_ptr</a>,
а пример <a href="#example">ниже</a>.</p>
<h2 id="example">Пример</h2>
<pre><code class="language-cpp"><span class="hl kwa">auto</span> owner <span class="hl opt">=</span> std<span class="hl opt">::</span><span class="hl kwd">make_unique</span><span class="hl opt">&lt;</span>Connection<span class="hl opt">&gt;(</span>settings<span class="hl opt">.</span>host<span class="hl opt">,</span> settings<span class="hl opt">.</span>port<span class="hl opt">,</span> settings<span class="hl opt">.</span>user<span class="hl opt">,</span> settings<span class="hl opt">.</span>password<span class="hl opt">,</span> std<span class="hl opt">::</span>chrono<span class="hl opt">::</span><span class="hl kwd">seconds</span><span class="hl opt">(</span><span class="hl num">30</span><span class="hl opt">));</span> <span class="hl slc">// одна строка</span>
<span class="hl kwa">return</span> <span class="hl str">"готово"</span><span class="hl opt">;</span></code></pre>
<p>Строка не переносится: блок прокручивается.</p>$t$, true);
INSERT INTO article_tag (article_id, tag_id)
  SELECT a.id, t.id FROM article a, tag t WHERE a.url = 'long-lines' AND t.url = 'cpp';
)sql";

// A page's source as a browser with the author's cookie gets it: a GET, or
// a POST of `form` (a JavaScript object) when that is not empty.
struct Source {
  std::string name{};
  std::string path{};
  // Pasted into the script unquoted, so it must be a valid JavaScript object literal.
  std::string form{};
  // The status after any redirects, since fetch follows them.
  int status = 200;
};

class AuditTest : public BrowsedBlogTest {
 protected:
  void SetUp() override { start("audit", platform::ReadFile(BLOG_SOURCE_DIR "/db/demo.sql") + kLongLines); }

  // The source of each page, fetched in `page`, written to the build
  // directory; the files' paths.
  std::vector<std::string> save(Page& page, const std::vector<Source>& sources) {
    // A page that can't be fetched is reported and left out, so the result may be shorter than
    // `sources`; callers compare its size with what they asked for.
    std::vector<std::string> files;
    for (const Source& source : sources) {
      // URLSearchParams makes the body a urlencoded form, as a plain HTML form would send it.
      const std::string init =
          source.form.empty() ? "{}" : "{method: 'POST', body: new URLSearchParams(" + source.form + ")}";
      // Dumping the path as JSON quotes and escapes it into a JavaScript string. Being relative,
      // it resolves against the blog's address that `page` shows, and the browser adds its
      // cookies.
      auto fetched = page.Await("fetch(" + json(source.path).dump() + ", " + init +
                                ").then(async r => ({status: r.status, body: await r.text()}))");
      if (!fetched) {
        ADD_FAILURE() << source.name << ": " << fetched.error().Text();
        continue;
      }
      // Not fatal: a page with the wrong status is still written out, where its source helps to
      // find the cause.
      EXPECT_EQ((*fetched)["status"], source.status) << source.name;
      const fs::path file = out_ / ("audit-" + source.name + ".html");
      std::ofstream(file, std::ios::binary) << (*fetched)["body"].get<std::string>();
      files.push_back(file.string());
    }
    return files;
  }

  // The value of an expression in the page (of the promise it gives, with
  // `settled`); a fault as its text, which no expected value equals.
  static json eval(Page& page, bool settled, const std::string& expression) {
    // Evaluate takes the value as it stands; Await is for expressions that give a promise, such as
    // the clipboard check in the print test.
    auto value = settled ? page.Await(expression) : page.Evaluate(expression);
    return value ? *value : json("fault: " + value.error().Text());
  }
  static json eval(Page& page, const std::string& expression) { return eval(page, false, expression); }

  // Gives the number as text, ready to be appended to an address, or "?" when the query fails.
  std::string id(const std::string& table, const std::string& slug) const {
    return db_->Exec("SELECT id FROM " + table + " WHERE url = '" + slug + "'").value_or("?");
  }
};

// The Nu HTML checker's errors in `files`, one line each ("file:line: text").
std::vector<std::string> nuErrors(const std::vector<std::string>& files) {
  // Whatever prevents the check is returned as a line too, so a missing tool fails the comparison
  // with an empty list instead of passing unnoticed.
  auto java = Peer("TEST_JAVA", "/usr/bin/java");
  auto checker =
      Peer("TEST_VNU_JAR", BLOG_SOURCE_DIR "/tests/pages/node/node_modules/vnu-jar/build/dist/vnu.jar");
  if (!java) return {"java is missing: apt-get install default-jre-headless"};
  if (!checker) return {"vnu.jar is missing: npm ci --ignore-scripts --prefix tests/pages/node"};
  // Warnings are dropped, and the report goes to the standard output, from which it is parsed
  // below.
  std::vector<std::string> argv = {*java, "-jar", *checker, "--errors-only", "--format", "json", "--stdout"};
  argv.insert(argv.end(), files.begin(), files.end());
  const platform::ProcessResult ran = platform::RunProcess(argv, {.timeout = 180s});
  // With exceptions off, malformed output gives a discarded value, handled next.
  json report = json::parse(ran.out, nullptr, false);
  // The exit status alone decides nothing, as the checker also exits with a failure when it merely
  // finds errors; a report that can't be read is the fault.
  if (report.is_discarded() || !report.contains("messages"))
    return {"the checker exited with " + std::to_string(ran.status) + ": " + ran.out + ran.err};
  std::vector<std::string> errors;
  for (const json& message : report["messages"]) {
    const std::string file = message.value("url", "?");
    // Keeps only the file name: "file:/build/audit-home.html" becomes "audit-home.html". Without a
    // slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
    errors.push_back(file.substr(file.rfind('/') + 1) + ":" + std::to_string(message.value("lastLine", 0)) +
                     ": " + message.value("message", "?") + " «" + message.value("extract", "") + "»");
  }
  return errors;
}

// All pages are fetched from one tab, first as a reader and then as the author, so the order of
// the groups matters: the sign-in between them changes what the later requests may see.
TEST_F(AuditTest, EveryPageKindPassesTheNuChecker) {
  auto page = open("/admin/login", {1366, 900, false});
  ASSERT_TRUE(page);
  const std::string article = id("article", "cpp-raii");
  const std::string draft = id("article", "http-caching-draft");
  const std::string tag = id("tag", "go");
  // The doubled backslashes leave \n for JavaScript to turn into line breaks, so the preview gets
  // real Markdown with a heading and a fenced Go block.
  const std::string editorFields =
      "{title: 'Черновик', url: 'chernovik', publish_time: '2024-08-01', format: 'markdown', "
      "text: '## Заголовок\\n\\n```go\\nfunc main() {}\\n```\\n'}";
  // Ten pages seen before signing in, among them the sign-in form and its answer to a wrong
  // password.
  std::vector<std::string> files =
      save(*page, {
                      {"home", "/"},
                      {"article", "/article/long-lines"},
                      {"article-demo", "/article/go-context-cancel"},
                      {"tag", "/tag/go"},
                      {"search", "/search?q=контекст"},
                      {"search-nothing", "/search?q=абракадабра"},
                      {"search-blank", "/search"},
                      {"not-found", "/article/nope", "", 404},
                      {"login", "/admin/login"},
                      {"login-refused", "/admin/login", "{username: 'author', password: 'wrong'}"},
                  });
  // The answer's cookie stays in the browser, and the fetches below carry it. This page is saved
  // but kept out of `files`, so it is neither counted nor checked.
  const std::vector<std::string> signedIn =
      save(*page, {{"signed-in", "/admin/login",
                    "{username: 'author', password: '" + std::string(kAuthorPassword) + "'}"}});
  ASSERT_EQ(signedIn.size(), 1u);
  // Twelve pages of the author's. The refused form has an empty title and an address that is
  // already taken, so the editor comes back with its errors shown.
  for (const std::string& file :
       save(*page, {
                       {"admin", "/admin"},
                       {"editor-new", "/admin/article/add"},
                       {"editor-refused", "/admin/article/add", "{title: '', url: 'cpp-raii', text: ''}"},
                       {"editor-edit", "/admin/article/edit/" + article},
                       {"preview", "/admin/article/preview", editorFields},
                       {"draft", "/admin/article/preview/" + draft},
                       {"article-delete", "/admin/article/delete/" + article},
                       {"tags", "/admin/tag"},
                       {"tag-new", "/admin/tag/add"},
                       {"tag-edit", "/admin/tag/edit/" + tag},
                       {"tag-delete", "/admin/tag/delete/" + tag},
                       {"upload", "/admin/upload"},
                   }))
    files.push_back(file);
  // The error page of a fault: the search's table gone for a moment.
  ASSERT_TRUE(db_->Exec("ALTER TABLE article RENAME TO article_away"));
  // The rename makes the search's query fail, which is how a 500 page is had on demand. The table
  // gets its name back right after.
  for (const std::string& file : save(*page, {{"error", "/search?q=код", "", 500}})) files.push_back(file);
  ASSERT_TRUE(db_->Exec("ALTER TABLE article_away RENAME TO article"));

  // 10 for the reader, 12 for the author and the error page. Without this count a page that failed
  // to load would go unchecked.
  ASSERT_EQ(files.size(), 23u);
  EXPECT_EQ(nuErrors(files), std::vector<std::string>{});
}

// The reader's pages that axe-core audits.
struct Audited {
  // Becomes part of the test's name, where only letters, digits and underscores are allowed; the
  // test also compares it with "article".
  const char* name;
  const char* path;
};
constexpr Audited kAudited[] = {
    {"home", "/"}, {"article", "/article/long-lines"}, {"tag", "/tag/cpp"}, {"search", "/search?q=строки"}};

// Each combination of page and screen is a test of its own, with a database, a blog and a browser
// started afresh by SetUp.
class AxeTest : public AuditTest, public testing::WithParamInterface<std::tuple<Audited, Screen>> {};

TEST_P(AxeTest, FindsNoViolation) {
  const auto& [audited, screen] = GetParam();
  auto axe = Peer("TEST_AXE", BLOG_SOURCE_DIR "/tests/pages/node/node_modules/axe-core/axe.min.js");
  ASSERT_TRUE(axe) << "axe-core is missing: npm ci --ignore-scripts --prefix tests/pages/node";
  const std::string source = platform::ReadFile(*axe);
  ASSERT_FALSE(source.empty()) << *axe;

  auto page = open(audited.path, screen.viewport);
  ASSERT_TRUE(page);
  // Running the library's source in the page defines the global `axe` that the next step calls.
  ASSERT_TRUE(page->Evaluate(source));
  // The report is cut down to what is compared: a violation becomes one line with its rule,
  // impact, advice and the selectors of the elements at fault, so that a failure can be read from
  // the test's output.
  auto result = page->Await(
      "axe.run(document).then(r => ({"
      "violations: r.violations.map(v => v.id + ' (' + v.impact + '): ' + v.help + ': ' + "
      "v.nodes.map(n => n.target.join(' ')).join(', ')), "
      "passes: r.passes.map(p => p.id)}))");
  ASSERT_TRUE(result) << result.error().Text();
  // An explicit empty array, because a default json value is null and would not be equal to it.
  EXPECT_EQ((*result)["violations"], json::array());
  // axe-core lists rules that found nothing to look at apart from those that passed. Finding the
  // rule among the passes shows that a scrolling block was there and was examined.
  if (std::string(audited.name) == "article") {
    EXPECT_NE(std::ranges::find((*result)["passes"], "scrollable-region-focusable"),
              (*result)["passes"].end())
        << "the code block scrolls, and takes focus";
    // Exactly one block is expected: wider than its box, reachable with the keyboard (tabIndex 0),
    // and announced as a region named after the code's language.
    EXPECT_EQ(eval(*page,
                   "[...document.querySelectorAll('.prose pre')].map(p => [p.scrollWidth > "
                   "p.clientWidth, p.tabIndex, p.getAttribute('role'), p.getAttribute('aria-label')])"),
              json::parse(R"([[true, 0, "region", "Код: cpp"]])"));
  }
  EXPECT_EQ(page->Errors(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Pages, AxeTest,
                         testing::Combine(testing::ValuesIn(kAudited), testing::ValuesIn(kScreens)),
                         [](const testing::TestParamInfo<AxeTest::ParamType>& info) {
                           // Gives names such as "article_" followed by the screen's label in
                           // place of bare indexes.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).label;
                         });

// Relative luminance contrast against white of a computed colour, "rgb(r, g, b)".
constexpr const char* kContrast =
    "const contrast = (color) => { const [r, g, b] = color.match(/\\d+(\\.\\d+)?/g).slice(0, 3).map((v) => {"
    " v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });"
    " return 1.05 / (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05); };";

TEST_F(AuditTest, AnArticlePrintsAloneWithItsCodeWrappedAndItsLinksSpelledOut) {
  // A sheet of A4 at the screen's 96 dots an inch.
  auto page = open("/article/long-lines", {794, 1123, false});
  ASSERT_TRUE(page);
  // The state on the screen is checked first, so that the print checks below prove a change and
  // not something that was so all along.
  EXPECT_EQ(eval(*page,
                 "[getComputedStyle(document.querySelector('.site-header')).display,"
                 " document.querySelector('.prose pre').scrollWidth > document.querySelector('.prose "
                 "pre').clientWidth]"),
            json::parse(R"(["block", true])"))
      << "on the screen, the code scrolls";
  // The "+" asks for the `pre` right after the button within the same wrapper.
  EXPECT_EQ(eval(*page, "document.querySelectorAll('.code-block > .copy-code + pre').length"), 1)
      << "the copy button, with scripts";
  // Reading the clipboard from a script needs a permission, and nobody is there to answer the
  // browser's prompt. It is granted to the origin, which is the blog's address with an empty path.
  ASSERT_TRUE(browser_->Call(
      "Browser.grantPermissions",
      {{"permissions", {"clipboardReadWrite", "clipboardSanitizedWrite"}}, {"origin", url("")}}));
  // The observer is attached before the click, so the change of the button's label can't slip by.
  // If none comes in 20 seconds, the promise is rejected and eval returns the fault as text. The
  // status element repeats the label for screen readers.
  EXPECT_EQ(
      eval(*page, true,
           "(async () => { const button = document.querySelector('.copy-code');"
           " const answered = new Promise((done, fail) => {"
           " new MutationObserver(done).observe(button, {childList: true});"
           " setTimeout(() => fail(new Error('no answer to the click')), 20000); });"
           " button.click(); await answered;"
           " return [button.textContent, document.querySelector('main [role=status]').textContent,"
           " await navigator.clipboard.readText() === document.querySelector('.prose pre').textContent];"
           " })()"),
      json::parse(R"(["Скопировано", "Скопировано", true])"))
      << "the code, copied";
  // From here on computed styles are those of the print sheet, in the same loaded page.
  ASSERT_TRUE(page->EmulateMedia("print"));
  auto png = page->Screenshot();
  ASSERT_TRUE(png) << png.error().Text();
  std::ofstream(out_ / "audit-article-print.png", std::ios::binary) << *png;

  // A JavaScript function as text, handed to map below to turn a list of selectors into their
  // display values. A selector that matches nothing throws, and the comparison fails.
  const std::string display = "(s) => getComputedStyle(document.querySelector(s)).display";
  EXPECT_EQ(eval(*page,
                 "['.skip', '.site-header', '.search', '.sidebar', '.site-footer', '.copy-code']"
                 ".map(" +
                     display + ")"),
            json::parse(R"(["none", "none", "none", "none", "none", "none"])"));
  EXPECT_EQ(eval(*page,
                 "['.page-title', '.article', '.article-date', '.prose']"
                 ".map(" +
                     display + ")"),
            json::parse(R"(["block", "block", "block", "block"])"));
  // The last value reverses the check made on the screen: with pre-wrap the long line breaks, so
  // the content is no wider than its box.
  EXPECT_EQ(eval(*page,
                 "(() => { const pre = document.querySelector('.prose pre'), s = getComputedStyle(pre);"
                 " return [s.whiteSpace, s.overflowX, s.backgroundColor, s.color,"
                 " pre.scrollWidth <= pre.clientWidth]; })()"),
            json::parse(R"j(["pre-wrap", "visible", "rgb(255, 255, 255)", "rgb(0, 0, 0)", true])j"))
      << "code dark on white, its long line wrapped";
  // The ratio is 1.05 / (luminance + 0.05): black gives 1.05 / 0.05 = 21 and white 1.05 / 1.05 =
  // 1. The limit of 4.5 is WCAG's AA level for ordinary text. Colours are measured against white
  // because the block's background was just found to be white.
  EXPECT_EQ(eval(*page, std::string("(() => { ") + kContrast +
                            " return [...document.querySelectorAll('.prose pre .hl')]"
                            ".every((e) => contrast(getComputedStyle(e).color) >= 4.5); })()"),
            true)
      << "every token readable on paper";
  // Keeps a heading from being left at the foot of a sheet without its text.
  EXPECT_EQ(eval(*page, "getComputedStyle(document.querySelector('.prose h2')).breakAfter"), "avoid");
  // A computed `content` includes its own quotes, hence the escaped ones inside the JSON string.
  // The raw string has the delimiter j because its text contains a parenthesis followed by a
  // quote.
  EXPECT_EQ(
      eval(*page,
           "[...document.querySelectorAll('.prose a')].map(a => getComputedStyle(a, '::after').content)"),
      json::parse(R"j(["\" (https://example.org/docs/unique_ptr)\"", "none"])j"))
      << "the address of a link out, nothing after a link within the page";
  EXPECT_EQ(page->Errors(), std::vector<std::string>{});
}

TEST_F(AuditTest, TheArticleShowsItsReadingTimeWithTheDate) {
  // The lengths are set for 180 words a minute: 1440 / 180 = 8, 21 * 180 = 3780 words for 21, and
  // 22 * 90 paragraphs of two words, 3960, for 22. The last has no space between paragraphs, so a
  // count that dropped the tags without parting the words would come to about half.
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
      "('eight', 'Восемь', '2024-09-01 00:00:00+00', '<p>' || repeat('слово ', 1440) || '</p>', true), "
      "('twenty-one', 'Двадцать одна', '2024-09-02 00:00:00+00', '<p>' || repeat('слово ', 21 * 180) || "
      "'</p>', true), "
      "('twenty-two', 'Двадцать две', '2024-09-03 00:00:00+00', repeat('<p>слово, слово</p>', 22 * 90), "
      "true)"));
  struct Case {
    const char* slug;
    const char* shown;
  };
  // The numbers cover the three Russian plural forms: "минута" for 1 and also 21, "минуты" for 22,
  // "минут" for 8. The first case also shows that a short text still gets a whole minute.
  for (const Case& c : {Case{"long-lines", "15 июля 2024 · 1 минута чтения"},
                        Case{"eight", "1 сентября 2024 · 8 минут чтения"},
                        Case{"twenty-one", "2 сентября 2024 · 21 минута чтения"},
                        Case{"twenty-two", "3 сентября 2024 · 22 минуты чтения"}}) {
    auto page = open(std::string("/article/") + c.slug, {390, 844, true});
    ASSERT_TRUE(page);
    EXPECT_EQ(eval(*page, "document.querySelector('.article-date').textContent"), c.shown) << c.slug;
  }
}

}  // namespace
}  // namespace pages
