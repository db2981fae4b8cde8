// Renders every site page from realistic values with the render command and
// shows it in headless Chromium at a phone's and a desktop's width: the page
// must load without console errors, failed requests or layout faults, and
// carry what the handlers rely on. Screenshots land in the build directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "tests/pages/devtools.h"

namespace pages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The expression's result and `expected` are compared as parsed JSON, so spacing and the order of
// object keys do not matter, while the order of array elements does. A string needs its own quotes
// inside the literal, as in R"("noindex")", and an expression that gives undefined matches null.
struct Probe {
  std::string expression;
  std::string expected;  // JSON
};

// One set of values shown through one template. The name also becomes part of the test's name, so
// it must be unique and hold just letters, digits and underscores. `page` and `layout` are passed
// to the render command; an empty layout leaves the option out.
struct Case {
  std::string name;  // values/<name>.json, and the screenshots' names
  std::string page;
  std::string layout;
  std::vector<Probe> probes;
};

// Checkbox values are strings in the page, so checked tags 1 and 6 are expected as ["1", "6"].
const std::string kTags = "[...document.querySelectorAll('input[name=tag]:checked')].map(e => e.value)";
// The values come in document order, so a probe also fixes the order of the buttons.
const std::string kActions = "[...document.querySelectorAll('button[name=action]')].map(b => b.value)";
// Maps each error element's id to its text. A form without errors gives {}, so the same probe
// proves that none are shown.
const std::string kFieldErrors =
    "Object.fromEntries([...document.querySelectorAll('.field-error')].map(e => [e.id, e.textContent]))";
// The attribute is read instead of the form's `action` property, which would give a resolved
// address, or a control named "action" if the form has one. A form without the attribute gives
// null, which the delete pages expect.
const std::string kFormTarget = "[document.forms[0].method, document.forms[0].getAttribute('action')]";
// When no section is marked as current, this throws in the page and the probe fails with the
// exception's text.
const std::string kCurrentSection = "document.querySelector('nav [aria-current]').textContent";
// innerHTML keeps the line break visible, as in "Тег<br>Go"; textContent would join the two parts.
const std::string kHeading = "document.querySelector('h1').innerHTML";
// A page's Open Graph properties and canonical link, in order, as [name, value].
const std::string kPreview =
    "[...document.querySelectorAll('meta[property], meta[name=\"twitter:card\"], link[rel=canonical]')]"
    ".map(e => [e.getAttribute('property') || e.getAttribute('name') || e.rel, e.content || e.href])";

// Each entry needs a values file of the same name. The probes of a case run one after another in
// the same tab, and again in a new tab for the other width, so they should just read the page and
// not depend on the window's size. The first index probe counts cards per row element in the
// document, not on the screen: [3, 2] stands for five cards in two rows at both widths.
std::vector<Case> cases() {
  // A template may appear more than once, with values for another state: "index" is shown with
  // articles and without, and "admin/article_edit" both for an existing article and for a new one
  // with field errors.
  return {
      {"index",
       "index",
       "_layout",
       {{"[...document.querySelectorAll('.grid-row')].map(r => r.querySelectorAll('.card').length)",
         "[3, 2]"},
        {"document.querySelector('.card-title a').getAttribute('href')", R"("/article/go-scheduler")"},
        {"document.querySelector('meta[name=description]').content", R"("список статей")"},
        {"document.querySelector('link[rel=stylesheet]').getAttribute('href')", R"("/css/site.css?v=0")"},
        {kPreview,
         R"([["canonical", "https://bukvoplet.ru/"], ["og:type", "website"], ["og:site_name", "Буквоплёт"],
                       ["og:locale", "ru_RU"], ["og:title", "Буквоплёт - статьи про PHP, Go, алгоритмы"],
                       ["og:description", "список статей"], ["og:url", "https://bukvoplet.ru/"],
                       ["twitter:card", "summary"]])"}}},
      {"index_empty",
       "index",
       "_layout",
       {{"document.querySelectorAll('.card').length", "0"},
        {"document.querySelector('.empty').textContent", R"("Здесь пока нет статей.")"}}},
      {"tag",
       "tag",
       "_layout",
       {{kHeading, R"("Тег<br>Go")"},
        {"[...document.querySelectorAll('.card-title a')].map(a => a.getAttribute('href'))",
         R"(["/article/go-scheduler", "/article/go-context"])"},
        {"[...document.querySelectorAll('link[rel=alternate]')].map(l => [l.title, l.getAttribute('href')])",
         R"([["Буквоплёт", "/feed.xml"], ["Буквоплёт: тег Go", "/tag/go/feed.xml"]])"},
        {kPreview, R"([["canonical", "https://bukvoplet.ru/tag/go"], ["og:type", "website"],
                       ["og:site_name", "Буквоплёт"], ["og:locale", "ru_RU"], ["og:title", "Буквоплёт: тег Go"],
                       ["og:description", "статьи с тегом Go"], ["og:url", "https://bukvoplet.ru/tag/go"],
                       ["twitter:card", "summary"]])"}}},
      {"search",
       "search",
       "_layout",
       {{"[...document.querySelectorAll('.search-result a')].map(a => a.getAttribute('href'))",
         R"(["/article/go-scheduler", "/article/go-context"])"},
        {"[...document.querySelectorAll('.search-snippet mark')].map(m => m.textContent)",
         R"(["Горутины", "горутины", "горутины"])"},
        {"document.querySelectorAll('.search-snippet')[1].textContent.endsWith('<сразу>')", "true"},
        {"[...document.querySelectorAll('input[name=q]')].map(i => i.value)", R"(["горутины", "горутины"])"},
        {"document.querySelector('meta[name=robots]').content", R"("noindex")"},
        {"document.title", R"("Поиск: горутины · Буквоплёт")"}}},
      {"search_empty",
       "search",
       "_layout",
       {{"document.querySelectorAll('.search-result').length", "0"},
        {"document.querySelector('.empty').textContent", R"("Ничего не найдено. Попробуйте другие слова.")"},
        {"document.title", R"("Поиск: квантовые вычисления · Буквоплёт")"}}},
      {"article",
       "article",
       "_layout",
       {{kHeading, R"("Статья<br>Как устроен планировщик горутин в Go")"},
        {"document.querySelector('meta[name=keywords]').content",
         R"("Go, горутины, планировщик, GOMAXPROCS")"},
        {"document.querySelectorAll('.prose pre code, .prose table, .prose blockquote').length", "3"},
        {"[...document.querySelectorAll('.sidebar-list a')].map(a => a.getAttribute('href'))",
         R"(["/article/go-scheduler", "/article/postgresql-indexes", "/article/binary-search"])"},
        {"document.querySelector('.sidebar-list [aria-current]').getAttribute('href')",
         R"("/article/go-scheduler")"},
        {"[...document.querySelectorAll('.tags a')].map(a => a.getAttribute('href'))",
         R"(["/tag/go", "/tag/php", "/tag/postgresql", "/tag/algorithms", "/tag/concurrency"])"},
        {"[...document.querySelectorAll('.article-tags a[rel=tag]')].map(a => a.textContent)",
         R"(["Go", "Конкурентность"])"},
        {"document.querySelector('link[rel=canonical]').getAttribute('href')",
         R"("https://bukvoplet.ru/article/go-scheduler")"},
        {"JSON.parse(document.querySelector('script[type=\"application/ld+json\"]').textContent).keywords",
         R"("Go, Конкурентность")"},
        {"document.querySelector('.article-date').textContent", R"("12 марта 2024 · 2 минуты чтения")"},
        {"document.querySelector('meta[property=\"og:type\"]').content", R"("article")"},
        {"[...document.querySelectorAll('.prose pre')].map(p => [p.tabIndex, p.getAttribute('aria-label')])",
         R"([[0, "Фрагмент кода"]])"},
        {"document.querySelectorAll('.code-block > button.copy-code').length", "1"}}},
      {"error_404",
       "error",
       "_layout",
       {{"[document.title, document.querySelector('.error-code').textContent]",
         R"(["Буквоплёт - статьи про PHP, Go, алгоритмы", "Код ошибки: 404"])"},
        {"document.querySelector('meta[name=description]').content", R"("статьи про PHP, Go и алгоритмы")"},
        {"document.querySelector('.error-text').textContent",
         R"("Запрашиваемая вами страница не найдена")"}}},
      {"error_500",
       "error",
       "_layout",
       {{kHeading, R"("Внутренняя ошибка")"},
        {"document.querySelector('.error-code').textContent", R"("Код ошибки: 500")"}}},
      {"admin_login",
       "admin/login",
       "",
       {{kFormTarget, R"(["post", "/admin/login"])"},
        {"[document.forms[0].username.value, document.forms[0].password.value]", R"(["nordwald", ""])"},
        {"document.querySelector('[role=alert]').textContent",
         R"("Неверное имя пользователя или пароль.")"}}},
      {"admin_article",
       "admin/article",
       "admin/_layout",
       {{kCurrentSection, R"("Статьи")"},
        {"[...document.querySelectorAll('.badge')].map(b => "
         "b.closest('tr').querySelector('.slug').getAttribute('href'))",
         R"(["/admin/article/preview/6"])"},
        {"document.querySelector('tbody tr .tag-names').textContent", R"("Go, Конкурентность")"},
        {"document.querySelector('[role=status]').textContent", R"("Статья сохранена")"},
        {"document.querySelectorAll('tbody tr').length", "5"},
        {"[...document.querySelectorAll('tbody tr:first-child .actions a')].map(a => a.getAttribute('href'))",
         R"(["/admin/article/edit/7", "/admin/article/delete/7"])"}}},
      {"admin_article_edit",
       "admin/article_edit",
       "admin/_layout",
       {{"[...new Set([...document.forms[0].elements].map(e => e.name).filter(Boolean))]",
         R"(["title", "url", "publish_time", "image", "image_file", "preview_text", "format", "text",
             "meta_keywords", "meta_description", "tag", "is_active", "action"])"},
        {"[document.forms[0].publish_time.value, document.forms[0].is_active.checked,"
         " document.forms[0].is_active.value]",
         R"(["2024-03-12", true, "true"])"},
        {"document.forms[0].text.value.startsWith('<p>Горутины дешевы')", "true"},
        {kTags, R"(["1", "6"])"},
        {kActions, R"(["save", "apply"])"},
        {kFieldErrors, "{}"}}},
      {"admin_article_add",
       "admin/article_edit",
       "admin/_layout",
       {{kFieldErrors,
         R"({"title-error": "Название обязательное поле", "url-error": "Статья с данным URL уже существует",
             "image-error": "Картинка должен быть URI"})"},
        {"document.querySelector('#title').getAttribute('aria-invalid')", R"("true")"},
        {"[document.forms[0].text.value, document.forms[0].is_active.checked]",
         R"(["<p>Черновик статьи о каналах.</p>", false])"},
        {kTags, R"(["1"])"},
        {kActions, R"(["save"])"}}},
      {"admin_article_delete",
       "admin/article_delete",
       "admin/_layout",
       {{kFormTarget, R"(["post", null])"},
        {"document.querySelector('form p').textContent",
         R"("Удалить статью «Индексы в PostgreSQL: B-tree, GIN и когда они не помогают» вместе с её привязками к тегам? Это действие нельзя отменить.")"},
        {"document.querySelector('a.secondary').getAttribute('href')", R"("/admin")"}}},
      {"admin_uploads",
       "admin/uploads",
       "admin/_layout",
       {{kCurrentSection, R"("Картинки")"},
        {"[...document.querySelectorAll('.uploads code')].map(c => c.textContent)",
         R"(["/img/go-scheduler.svg", "/img/postgresql-indexes.svg"])"},
        {"[document.forms[0].enctype, document.forms[0].image.type]", R"(["multipart/form-data", "file"])"}}},
      {"admin_tag",
       "admin/tag",
       "admin/_layout",
       {{kCurrentSection, R"("Теги")"},
        {"document.querySelectorAll('tbody tr').length", "6"},
        {"[...document.querySelectorAll('tbody tr:first-child a')].map(a => a.getAttribute('href'))",
         R"(["/admin/tag/edit/1", "/tag/go", "/admin/tag/edit/1", "/admin/tag/delete/1"])"}}},
      {"admin_tag_edit",
       "admin/tag_edit",
       "admin/_layout",
       {{"document.title", R"("Редактирование тега · Админка Буквоплёта")"},
        {"[document.forms[0].tag.value, document.forms[0].url.value]", R"(["SQL", "postgresql"])"},
        {kFieldErrors, R"({"url-error": "Тег с данным URL уже существует"})"}}},
      {"admin_tag_delete",
       "admin/tag_delete",
       "admin/_layout",
       {{kFormTarget, R"(["post", null])"},
        {"document.querySelectorAll('[role=alert]').length", "1"},
        {"document.querySelector('a.secondary').getAttribute('href')", R"("/admin/tag")"}}},
  };
}

// Faults any page may have, one text each; an empty list is a clean page.
const char* const kFaults = R"JS((() => {
  const d = document, faults = [];
  if (d.documentElement.lang !== 'ru') faults.push('lang is not ru');
  if (!d.title.trim()) faults.push('no title');
  if (d.querySelectorAll('h1').length !== 1) faults.push('h1 count ' + d.querySelectorAll('h1').length);
  if (d.styleSheets.length === 0) faults.push('no stylesheet');
  for (const s of d.styleSheets) if (s.cssRules.length === 0) faults.push('empty stylesheet ' + s.href);
  for (const img of d.images) {
    if (!img.hasAttribute('alt')) faults.push('image without alt ' + img.src);
    if (!img.complete || img.naturalWidth === 0) faults.push('image not shown ' + img.src);
  }
  for (const c of d.querySelectorAll('input:not([type=hidden]), textarea, select'))
    if (c.labels.length === 0) faults.push('control without label ' + c.name);
  for (const a of d.querySelectorAll('a, button'))
    if (!a.textContent.trim()) faults.push('control without text ' + a.outerHTML);
  const ids = new Set();
  for (const e of d.querySelectorAll('[id]')) {
    if (ids.has(e.id)) faults.push('duplicate id ' + e.id);
    ids.add(e.id);
  }
  for (const e of d.querySelectorAll('[aria-describedby]'))
    for (const id of e.getAttribute('aria-describedby').split(' '))
      if (!d.getElementById(id)) faults.push('described by a missing element ' + id);
  if (d.documentElement.scrollWidth > innerWidth)
    faults.push('wider than the window: ' + d.documentElement.scrollWidth + ' > ' + innerWidth);
  return faults;
})())JS";

// Static files and rendered pages served over loopback, and one browser.
struct Site {
  // Members are destroyed in reverse order, so the directory object outlives the server and the
  // browser, which both work inside it. It must also stand before `work`, which is bound to its
  // path.
  platform::TempDir scratch{"pages"};
  const fs::path& work = scratch.Path();
  fs::path root;
  std::optional<platform::Process> server;
  // Zero means that the server has announced no port.
  int port = 0;
  std::unique_ptr<Browser> browser;  // ends before the server

  // Fills the directory, then starts the server, then the browser. On failure it returns at once
  // and leaves what was already started to the destructor, so the caller keeps the object either
  // way.
  Result<> Start(const std::string& python, const std::string& chromium) {
    root = work / "site";
    std::error_code error;
    fs::create_directories(root, error);
    // The contents of `web` land directly in the root, so that absolute links such as
    // /css/site.css resolve as they do on the site.
    fs::copy(fs::path(BLOG_SOURCE_DIR) / "web", root, fs::copy_options::recursive, error);
    // Runs just after a successful first copy, because a second call would overwrite its error.
    // The test's own files fill gaps: with skip_existing a file from `web` wins over one at the
    // same path, where a plain copy would fail.
    if (!error)
      fs::copy(fs::path(BLOG_SOURCE_DIR) / "tests/pages/static", root,
               fs::copy_options::recursive | fs::copy_options::skip_existing, error);
    if (error) return platform::Fail("copying the static files: " + error.message());

    // Port 0 lets the system pick a free one, so parallel runs do not collide. Python's -u turns
    // off output buffering; without it the line announcing the port could sit in the buffer while
    // the reader waits.
    server.emplace(std::vector<std::string>{python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                            "--directory", root.string()},
                   platform::ProcessOptions{.readOut = true});
    port = server->ReadAnnouncedPort();
    if (port == 0) return platform::Fail("the file server did not start: " + server->Err());

    // The profile lies in the scratch directory, so no cache or setting from an earlier run can
    // affect a page.
    fs::create_directories(work / "profile");
    auto launched = Browser::Launch({chromium, work / "profile"});
    if (!launched) return platform::Fail(launched.error());
    browser = std::move(*launched);
    return {};
  }

  // Renders one case to a file under the served root and returns its address. The file server
  // looks files up at each request, so it needs no restart for new pages. Case "tag" runs render
  // with -layout _layout, the templates directory, the page "tag" and values/tag.json, and is then
  // served as /tag.html.
  Result<std::string> Render(const Case& c) {
    std::vector<std::string> argv = {BLOG_BINARY_DIR "/bin/render"};
    // The login case has no layout; passing an empty name would not be the same as leaving the
    // option out.
    if (!c.layout.empty()) argv.insert(argv.end(), {"-layout", c.layout});
    argv.insert(argv.end(), {BLOG_SOURCE_DIR "/internal/templates", c.page,
                             BLOG_SOURCE_DIR "/tests/pages/values/" + c.name + ".json"});
    const platform::ProcessResult ran = platform::RunProcess(argv, {.timeout = 60s});
    // The command's standard error is added to the message, since the status alone would not tell
    // which template or value was at fault.
    if (ran.status != 0)
      return platform::Fail(argv[0] + " exited with status " + std::to_string(ran.status) + ": " + ran.err);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the browser can ask for it.
    std::ofstream(root / (c.name + ".html"), std::ios::binary) << ran.out;
    return "http://127.0.0.1:" + std::to_string(port) + "/" + c.name + ".html";
  }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// All cases share one Site, so the server and the browser start once for the suite. Setup problems
// are stored as text and raised in SetUp, which makes each test fail with the reason.
class PagesTest : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    auto python = Peer("TEST_PYTHON", "/usr/bin/python3");
    auto chromium = Peer("TEST_CHROMIUM", "/usr/bin/chromium");
    // A missing program makes the tests fail, not skip, so a run without a browser cannot pass for
    // a good one. site_ stays null in this case.
    if (!python || !chromium) {
      missing_ = "python3 or chromium is missing: apt-get install python3 chromium";
      return;
    }
    // Held by pointer so that TearDownTestSuite decides when the browser and the server end,
    // instead of leaving it to the destruction of statics at exit.
    site_ = new Site();
    // The object is kept after a failed start, and the teardown deletes it along with whatever did
    // start.
    if (auto started = site_->Start(*python, *chromium); !started) failure_ = started.error().Text();
  }

  static void TearDownTestSuite() {
    // Deleting null is fine here, which covers the case where the programs were missing.
    delete site_;
    site_ = nullptr;
  }

  // A fatal failure here keeps the test body from running, so the body can use site_ and its
  // browser without checking them.
  void SetUp() override {
    ASSERT_EQ(missing_, "");
    ASSERT_EQ(failure_, "");
  }

  static inline Site* site_ = nullptr;
  static inline std::string missing_;
  static inline std::string failure_;
};

// Renders the page once and then shows it at each width in a tab of its own. What later steps
// depend on is asserted and ends the test, while findings about the page are expectations, so one
// run reports as many of them as it can.
TEST_P(PagesTest, ShowsCleanly) {
  const Case& c = GetParam();
  auto url = site_->Render(c);
  ASSERT_TRUE(url) << url.error().Text();

  const fs::path shots = fs::path(BLOG_BINARY_DIR) / "tests/pages";
  fs::create_directories(shots);
  // Each width has its own picture, such as tag-phone.png and tag-wide.png, and a later run
  // overwrites it.
  for (const Screen& screen : kScreens) {
    // Adds the width's label to failures inside the loop, which would otherwise read the same for
    // both.
    SCOPED_TRACE(screen.label);
    // Returns after the load event, so the images and styles that the page waits for are in place
    // when the checks look at them. The tab closes when `page` leaves scope at the end of the
    // round.
    auto page = site_->browser->Open(*url, screen.viewport);
    ASSERT_TRUE(page) << page.error().Text();

    // Taken before the checks, so there is a picture to look at when one of them fails.
    auto png = (*page)->Screenshot();
    ASSERT_TRUE(png) << png.error().Text();
    std::ofstream(shots / (c.name + "-" + screen.label + ".png"), std::ios::binary) << *png;

    // Errors does not wait for messages itself, but the commands behind the screenshot have read
    // the pipe since the load event, so console errors that arrived in that time are counted too.
    EXPECT_EQ((*page)->Errors(), std::vector<std::string>{});
    // The script is a function called on the spot, so its value is the array of fault texts. At
    // the wide size, content 1400 pixels across would add "wider than the window: 1400 > 1366".
    auto faults = (*page)->Evaluate(kFaults);
    ASSERT_TRUE(faults) << faults.error().Text();
    // Comparing with an empty array, not just its length, makes a failure print the faults
    // themselves.
    EXPECT_EQ(*faults, json::array());
    for (const Probe& probe : c.probes) {
      auto value = (*page)->Evaluate(probe.expression);
      // A script that throws, for example because its element is absent, is recorded without
      // ending the test, so the remaining probes still run.
      if (!value)
        ADD_FAILURE() << value.error().Text();
      else
        EXPECT_EQ(*value, json::parse(probe.expected)) << probe.expression;
    }
  }
}

// The case's name becomes the last part of the test's name, as in
// Site/PagesTest.ShowsCleanly/index, so a filter can pick a single page. GoogleTest rejects
// duplicate names.
INSTANTIATE_TEST_SUITE_P(Site, PagesTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace pages
