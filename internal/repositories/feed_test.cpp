// The reads behind the feeds, the sitemap and the article page's tags, and
// the updated_at column that the database keeps.
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

class FeedReadTest : public RepositoryTest {
 protected:
  // Articles 1 and 3 published (3 newest), 2 not; tags: 1 Go on 1-3, 2 Базы on 1, 3 Алгоритмы on 3.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RepositoryTest::SetUp());
    // Article 2 has the latest date but is unpublished, so a read that did not filter would put it
    // first. Article 3 is newer than article 1, so the order by id and newest first differ.
    admin(
        "INSERT INTO article (url, title, publish_time, text, preview_text, is_active) VALUES "
        "('a1', 'A1', '2024-01-01', '<p>один</p>', 'анонс', true), ('a2', 'A2', '2024-06-01', 'два', NULL, "
        "false), "
        "('a3', 'A3', '2024-03-01', 'три', NULL, true);"
        "INSERT INTO tag (tag, url) VALUES ('Go', 'go'), ('Базы', 'db'), ('Алгоритмы', 'algo');"
        "INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 1), (3, 1), (1, 2), (3, 3)");
    articles_ = NewArticleRepository(pool());
    tags_ = NewTagRepository(pool());
  }

  // Reads the time through a feed of at most 10, so it finds published articles only: 1 and 3, but
  // not 2. A failed read or an id not in the feed marks the test as failed and returns a default
  // time.
  platform::Time updatedAt(int id) {
    auto got = articles_->GetFeed(ctx(), 10);
    EXPECT_TRUE(got) << got.error().Text();
    for (const auto& a : got.value_or(std::vector<models::FeedArticle>{})) {
      if (a.ID == id) return a.UpdatedAt;
    }
    ADD_FAILURE() << "no article " << id;
    return {};
  }

  std::unique_ptr<interfaces::ArticleRepository> articles_;
  std::unique_ptr<interfaces::TagRepository> tags_;
};

// Takes any list whose elements have a URL and keeps its order, which the feed tests compare.
std::vector<std::string> urls(const auto& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.URL);
  return out;
}

TEST_F(FeedReadTest, FeedsAndStampsArePublishedArticlesNewestFirst) {
  auto feed = articles_->GetFeed(ctx(), 10);
  ASSERT_TRUE(feed) << feed.error().Text();
  EXPECT_EQ(urls(*feed), (std::vector<std::string>{"a3", "a1"}));
  // The limit counts after filtering and sorting: 1 gives a3, not a1 with the lowest id nor the
  // unpublished a2.
  auto newest = articles_->GetFeed(ctx(), 1);
  ASSERT_TRUE(newest) << newest.error().Text();
  EXPECT_EQ(urls(*newest), (std::vector<std::string>{"a3"}));
  const models::FeedArticle& a1 = (*feed)[1];
  EXPECT_EQ(a1.Title, "A1");
  EXPECT_EQ(a1.Text, "<p>один</p>");
  EXPECT_EQ(a1.PreviewText, std::optional<std::string>("анонс"));
  EXPECT_EQ(a1.PublishTime, day(2024, 1, 1));

  auto byTag = articles_->GetFeedByTagID(ctx(), 2, 10);
  ASSERT_TRUE(byTag) << byTag.error().Text();
  EXPECT_EQ(urls(*byTag), (std::vector<std::string>{"a1"}));
  auto newestOfTag = articles_->GetFeedByTagID(ctx(), 1, 1);
  ASSERT_TRUE(newestOfTag) << newestOfTag.error().Text();
  EXPECT_EQ(urls(*newestOfTag), (std::vector<std::string>{"a3"}));
  auto none = articles_->GetFeedByTagID(ctx(), 99, 10);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  auto stamps = articles_->GetStamps(ctx());
  ASSERT_TRUE(stamps) << stamps.error().Text();
  EXPECT_EQ(*stamps, (std::vector<models::ArticleStamp>{{"a3", (*feed)[0].UpdatedAt}, {"a1", a1.UpdatedAt}}));
}

TEST_F(FeedReadTest, EveryUpdateOfARowMovesItsUpdatedAt) {
  const platform::Time before = updatedAt(1);
  const platform::Time other = updatedAt(3);
  // The stored time comes from the database and Now() from the test, so a minute is allowed
  // between them.
  EXPECT_LE(std::chrono::abs(platform::Time::Now().instant - before.instant), std::chrono::minutes(1))
      << "set on insert";
  // Leaves 10 milliseconds between the insert and the update, so that the strict comparison does
  // not hang on two very close times.
  admin("SELECT pg_sleep(0.01)");
  auto stored = articles_->GetByID(ctx(), 1);
  ASSERT_TRUE(stored) << stored.error().Text();
  // Update writes every column, so the edit starts from the row as stored and changes the title
  // alone.
  models::Article edited = *stored;
  edited.Title = "A1, исправленная";
  ASSERT_TRUE(articles_->Update(ctx(), edited));
  const platform::Time after = updatedAt(1);
  EXPECT_GT(after.instant, before.instant);
  EXPECT_EQ(updatedAt(3), other) << "other rows keep theirs";

  // Asks for the year 2000 and leaves the other columns as they were; the time must still end up
  // later than the one before, since the database overrides the value given.
  admin("UPDATE article SET updated_at = '2000-01-01', is_active = is_active WHERE id = 1");
  EXPECT_GT(updatedAt(1).instant, after.instant) << "no statement sets it by hand";
}

TEST_F(FeedReadTest, TagsOfAnArticleByNameAndLinksOfPublishedArticles) {
  // C++ becomes tag 4, so the order by id, 1, 2, 4, differs from the order by name: C++, Go, Базы.
  admin("INSERT INTO tag (tag, url) VALUES ('C++', 'cpp'); INSERT INTO article_tag VALUES (1, 4)");
  auto shown = tags_->GetOfArticleByName(ctx(), 1);
  ASSERT_TRUE(shown) << shown.error().Text();
  EXPECT_EQ(*shown, (std::vector<models::Tag>{{4, "C++", "cpp"}, {1, "Go", "go"}, {2, "Базы", "db"}}));
  auto bare = tags_->GetOfArticleByName(ctx(), 99);
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_TRUE(bare->empty());

  // Links come by article and then by tag name, so article 1 gives tags 4, 1, 2 and article 3
  // gives tags 1, 3.
  auto links = tags_->GetLinksOfPublished(ctx(), {1, 2, 3});
  ASSERT_TRUE(links) << links.error().Text();
  EXPECT_EQ(*links, (std::vector<models::ArticleTag>{{1, {4, "C++", "cpp"}},
                                                     {1, {1, "Go", "go"}},
                                                     {1, {2, "Базы", "db"}},
                                                     {3, {1, "Go", "go"}},
                                                     {3, {3, "Алгоритмы", "algo"}}}))
      << "article 2 is not published";
  auto asked = tags_->GetLinksOfPublished(ctx(), {3});
  ASSERT_TRUE(asked) << asked.error().Text();
  EXPECT_EQ(*asked, (std::vector<models::ArticleTag>{{3, {1, "Go", "go"}}, {3, {3, "Алгоритмы", "algo"}}}))
      << "the articles asked for alone";
  // An empty list asks for no article; it must neither fail nor mean all of them.
  auto nothing = tags_->GetLinksOfPublished(ctx(), {});
  ASSERT_TRUE(nothing) << nothing.error().Text();
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace repositories
