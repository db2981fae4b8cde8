// Renamed articles and tags keep their old addresses as redirects, through
// the real server, a real PostgreSQL and the real templates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/admin/admin.h"

namespace admintest {
namespace {

// Renames articles and tags through the admin edit forms, then requests their former addresses and
// expects a 301 whose Location is the current one. SetUp signs in first, because the edits are
// made as the author. The rename helpers assert inside themselves, and a failed ASSERT returns
// only from the helper, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop the test as well.
// The last test runs a second blog on the same database to see a rename reach another server's
// cache.
class RedirectTest : public AdminTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(signIn());
  }

  static Fields article(const std::string& url) {
    return {{"title", "Статья"},  {"image", "/img/new.svg"}, {"url", url},
            {"text", "Текст"},    {"is_active", "true"},     {"publish_time", "2024-07-01"},
            {"preview_text", ""}, {"meta_keywords", ""},     {"meta_description", ""}};
  }

  // `from` must be the address the article has now, since its id is looked up by it; a former
  // address belongs to no article any more.
  void renameArticle(const std::string& from, const std::string& to) {
    ASSERT_EQ(post("/admin/article/edit/" + id("article", from), article(to)).status, 302);
  }
  void renameTag(const std::string& from, const std::string& to) {
    ASSERT_EQ(post("/admin/tag/edit/" + id("tag", from), {{"tag", "Go"}, {"url", to}}).status, 302);
  }

  // Each path answers 301 to its target, and the target 200.
  void expectMoved(const std::vector<std::pair<std::string, std::string>>& moves) const {
    for (const auto& [from, to] : moves) {
      const auto moved = get(from);
      EXPECT_EQ(moved.status, 301) << from;
      EXPECT_EQ(moved.Header("Location"), to) << from;
      EXPECT_EQ(get(to).status, 200) << to;
    }
  }
};

TEST_F(RedirectTest, RenamedArticleLeadsFromEveryOldAddressUntilAnotherTakesIt) {
  ASSERT_NO_FATAL_FAILURE(renameArticle("first", "renamed"));
  expectMoved({{"/article/first", "/article/renamed"}});
  // After first, renamed, third, the oldest address must name third itself: a Location of
  // /article/renamed would only lead to another redirect.
  ASSERT_NO_FATAL_FAILURE(renameArticle("renamed", "third"));
  expectMoved({{"/article/first", "/article/third"}, {"/article/renamed", "/article/third"}});

  // A new article takes the abandoned address, so /article/first must serve it with 200, while
  // /article/renamed, still free, goes on leading to third.
  ASSERT_EQ(post("/admin/article/add", article("first")).status, 302);
  const auto taken = get("/article/first");
  EXPECT_EQ(taken.status, 200);
  EXPECT_THAT(taken.body, testing::HasSubstr("<h1 class=\"page-title\">Статья<br>Статья</h1>"));
  expectMoved({{"/article/renamed", "/article/third"}});
  EXPECT_EQ(get("/article/nowhere").status, 404);
}

TEST_F(RedirectTest, RenamedTagLeadsFromItsOldPageAndFeedUntilAnotherTakesIt) {
  ASSERT_NO_FATAL_FAILURE(renameTag("go", "golang"));
  expectMoved({{"/tag/go", "/tag/golang"}, {"/tag/go/feed.xml", "/tag/golang/feed.xml"}});
  ASSERT_NO_FATAL_FAILURE(renameTag("golang", "gopher"));
  expectMoved({{"/tag/go", "/tag/gopher"},
               {"/tag/go/feed.xml", "/tag/gopher/feed.xml"},
               {"/tag/golang", "/tag/gopher"},
               {"/tag/golang/feed.xml", "/tag/gopher/feed.xml"}});

  ASSERT_EQ(post("/admin/tag/add", {{"tag", "Го"}, {"url", "go"}}).status, 302);
  EXPECT_EQ(get("/tag/go").status, 200);
  EXPECT_EQ(get("/tag/go/feed.xml").status, 200);
  expectMoved({{"/tag/golang", "/tag/gopher"}});
}

TEST_F(RedirectTest, AnotherInstanceRedirectsOnceTheRenameFlushedItsCache) {
  auto other = testsupport::Blog::Start(testsupport::DatabaseConfig(*db_) + testsupport::kSigningKeyLine);
  ASSERT_TRUE(other) << other.error().Text();
  ASSERT_EQ((*other)->Get("/article/first").status, 200);
  // The article must be in the other cache before the rename, or the wait below would end at once
  // and the 301 would prove nothing about the flush.
  ASSERT_TRUE((*other)->Provider().GetCacheService().Get("articlefirst").found);
  ASSERT_NO_FATAL_FAILURE(renameArticle("first", "renamed"));
  // The flush reaches the other instance through the database's notification.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Running out of time is not reported here: the loop just ends, and a page still cached then
  // fails the 301 check.
  while ((*other)->Provider().GetCacheService().Get("articlefirst").found &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto moved = (*other)->Get("/article/first");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.Header("Location"), "/article/renamed");
}

}  // namespace
}  // namespace admintest
