// The public pages as the cache keeps them: the bytes it sends are those a
// render would give at that moment, and one load serves every request that
// missed at once.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <thread>

#include "internal/services/handler/page.h"
#include "internal/views/views.h"
#include "platform/base/time.h"
#include "platform/tmpl/value.h"
#include "tests/site/site.h"

namespace sitetest {
namespace {

namespace fs = std::filesystem;

// Compared with the logged statements as a whole string, so it must match the text the server
// sends, down to the spaces. When that query changes, this copy has to follow or homeLoads counts
// zero.
constexpr const char* kHomeQuery =
    "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = $1 ORDER BY "
    "publish_time DESC";

// SetUp prepares the project copy and the database but doesn't start the blog. Each test calls
// start() itself, which leaves room to change a template first.
class PageBytesTest : public testing::Test {
 protected:
  void SetUp() override {
    project_ =
        std::make_unique<testsupport::ProjectCopy>("page-bytes", BLOG_SOURCE_DIR "/internal/templates");
    auto db = testsupport::NewDatabase();
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->Exec(kContent));
  }

  // The version 7 and the key G-12 must equal the values freshRender gives its engine, or the
  // bytes would differ. A failed ASSERT leaves only this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void start() {
    auto blog =
        Blog::Start(DatabaseConfig(*db_) + testsupport::kSigningKeyLine + "STATIC_VERSION=7\nGA_KEY=G-12\n");
    ASSERT_TRUE(blog) << blog.error().Text();
    blog_ = std::move(*blog);
  }

  // The page rendered now from the values cached under `key`, as the server's views render it.
  std::string freshRender(const std::string& key, std::string_view page) {
    const auto lookup = blog_->Provider().GetCacheService().Get(key);
    // This text can't equal a page, so a missing entry fails the caller's comparison with a
    // readable reason.
    if (!lookup.found) return "<not cached>";
    // Refers into the looked-up value, so lookup has to live until Render is done. any_cast throws
    // if the entry holds another type.
    const auto& cached = std::any_cast<const handler::CachedPage&>(*lookup.value);
    auto engine = views::NewEngine(
        "./../../internal/templates", [] { return std::int64_t{7}; }, [] { return std::string("G-12"); });
    std::string out;
    auto rendered = engine->Render(out, page, cached.values, "_layout");
    return rendered ? out : rendered.error().Text();
  }

  // Each test has a new database, so the count covers the whole test from the blog's start.
  int homeLoads() {
    auto statements = testsupport::LoggedStatements(db_->Name());
    EXPECT_TRUE(statements) << statements.error().Text();
    return static_cast<int>(std::count(statements->begin(), statements->end(), kHomeQuery));
  }

  std::unique_ptr<testsupport::ProjectCopy> project_;
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<Blog> blog_;
};

TEST_F(PageBytesTest, CachedBytesAreAFreshRenderOfEveryPublicPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Row {
    const char* path;
    const char* key;
    const char* page;
  };
  for (const Row& row :
       {Row{"/", "all-preview-articles", "index"}, Row{"/article/newest", "articlenewest", "article"},
        Row{"/tag/go", "taggo", "tag"}}) {
    // The first request fills the cache and the second is answered from it. Both bodies must
    // match, and the second must also equal a render made now from the cached values.
    const auto loaded = blog_->Get(row.path);
    ASSERT_EQ(loaded.status, 200) << row.path;
    const auto cached = blog_->Get(row.path);
    EXPECT_EQ(cached.body, loaded.body) << row.path;
    EXPECT_EQ(cached.body, freshRender(row.key, row.page)) << row.path;
    EXPECT_NE(cached.body.find("/css/site.css?v=7"), std::string::npos) << row.path;
  }
}

TEST_F(PageBytesTest, APageThatPrintsTheTimeIsRenderedAgainOnceItsSecondIsOver) {
  // Done before start(), and the unnamed stream is closed at the end of the statement, so the blog
  // finds the added line on disk.
  std::ofstream(project_->Root() / "internal" / "templates" / "_layout.html", std::ios::app)
      << "<p>now={{now}}</p>\n";
  ASSERT_NO_FATAL_FAILURE(start());
  const std::regex printed(R"(now=(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) )");
  // Cuts the formatted time to its first 19 characters, the length of the sample text, which drops
  // everything after the seconds.
  const auto second = [](const platform::Time& t) {
    return platform::tmpl::FormatTime(t).substr(0, std::string_view("2006-01-02 15:04:05").size());
  };
  std::set<std::string> seen;
  // Seeing three different seconds takes little more than two seconds. The limit ends the loop
  // when the printed time never changes, and the check on seen.size() then fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    const platform::Time before = platform::Time::Now();
    const auto page = blog_->Get("/");
    const platform::Time after = platform::Time::Now();
    ASSERT_EQ(page.status, 200);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(page.body, match, printed)) << page.body;
    // Within one second of the clock, the page shows exactly that second.
    if (second(before) == second(after)) {
      // A request that crosses into the next second could rightly show either one, so such a round
      // is left out and tried again.
      EXPECT_EQ(match[1].str(), second(before));
      seen.insert(match[1].str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(seen.size(), 3u);
  EXPECT_EQ(homeLoads(), 1) << "rendered again from the cached values, not loaded again";
}

TEST_F(PageBytesTest, RequestsThatMissAtOnceShareOneLoad) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(blog_->Get("/").status, 200);
  // Empties the cache so that the coming requests all start without an entry; the load before it
  // is the first of the two counted at the end.
  blog_->Provider().GetCacheService().FlushAll();
  // A lock on the table holds the next load until every request has missed.
  std::thread locker = LockArticles(*db_, std::chrono::seconds(1));
  constexpr int kRequests = 64;
  // Sized in advance so that each thread writes an element of its own without a lock; appending
  // from several threads would be a data race.
  std::vector<testsupport::HttpResponse> pages(kRequests);
  std::vector<std::thread> readers;
  for (int i = 0; i < kRequests; ++i) readers.emplace_back([&, i] { pages[i] = blog_->Get("/"); });
  for (auto& reader : readers) reader.join();
  locker.join();
  for (const auto& page : pages) {
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, pages.front().body);
  }
  // Without sharing, the 64 requests could each load the page, for a count of up to 65.
  EXPECT_EQ(homeLoads(), 2) << "one before the flush, one after it";
}

}  // namespace
}  // namespace sitetest
