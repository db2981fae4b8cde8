/*
 * Runs the article repository against a PostgreSQL database: lists, single reads, writes and the
 * errors that come back. Articles go in through add(), which returns the record with its generated
 * id, and what the repository reads is compared with such records or with previews made from them.
 * Tags and links go in by plain SQL through admin(), which also looks at stored columns directly.
 * Tests that name an id, such as tag 1, need tables that start empty with ids from 1.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

using models::Article;
using models::ArticlePreview;

// Derives each text from the url, so that two columns or two articles mixed up show as a
// difference: "a" gets the image /img/a.svg. The optional texts are all set, and the ID is left
// for add() to fill in.
Article article(std::string url, platform::Time when, bool active) {
  return Article{.URL = url,
                 .Title = "Заголовок " + url,
                 .PublishTime = when,
                 .Text = "<p>Текст " + url + "</p>",
                 .PreviewText = "Анонс " + url,
                 .IsActive = active,
                 .Image = "/img/" + url + ".svg",
                 .MetaKeywords = "ключи " + url,
                 .MetaDescription = "описание " + url};
}

ArticlePreview preview(const Article& a) {
  return ArticlePreview{a.ID, a.URL, a.Title, a.PublishTime, a.PreviewText, a.Image};
}

std::vector<std::string> urls(const std::vector<ArticlePreview>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.URL);
  return out;
}

class ArticleRepositoryTest : public RepositoryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RepositoryTest::SetUp());
    repo_ = NewArticleRepository(pool());
  }

  // Stores the article and returns it with the generated id, ready to compare with what is read
  // back. The check is EXPECT because ASSERT returns without a value and can stand only in a void
  // function; after a failed insert the id is 0 and the test goes on.
  Article add(Article a) {
    auto id = repo_->Add(ctx(), a);
    EXPECT_TRUE(id) << id.error().Text();
    a.ID = id.value_or(0);
    return a;
  }

  std::unique_ptr<interfaces::ArticleRepository> repo_;
};

TEST_F(ArticleRepositoryTest, PreviewsArePublishedArticlesNewestFirst) {
  const Article old = add(article("old", day(2023, 1, 10), true));
  // The draft has the latest date of the three, so a list that did not filter would start with it.
  add(article("draft", day(2024, 6, 1), false));
  const Article fresh = add(article("fresh", day(2024, 2, 29), true));

  auto list = repo_->GetAllPreview(ctx());
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(*list, (std::vector{preview(fresh), preview(old)}));
}

TEST_F(ArticleRepositoryTest, NoPublishedArticlesGiveAnEmptyList) {
  add(article("draft", day(2024, 6, 1), false));
  auto list = repo_->GetAllPreview(ctx());
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_TRUE(list->empty());
}

TEST_F(ArticleRepositoryTest, EqualPublishTimesAreAllListed) {
  add(article("a", day(2024, 3, 1), true));
  add(article("b", day(2024, 3, 1), true));
  add(article("c", day(2024, 1, 1), true));
  auto list = repo_->GetAllPreview(ctx());
  ASSERT_TRUE(list) << list.error().Text();
  // Nothing decides the order of a and b, which share a time, so only c has a fixed place, the
  // last. Sorting the first two makes the comparison hold for either order.
  auto got = urls(*list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], "c");
  std::sort(got.begin(), got.begin() + 2);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ArticleRepositoryTest, PreviewsByTagArePublishedArticlesOfTheTag) {
  const Article go1 = add(article("go1", day(2023, 5, 1), true));
  const Article go2 = add(article("go2", day(2024, 5, 1), true));
  // The draft has tag 1 but is not published, and the article after it is published but has tag 2,
  // so each fails one of the two conditions.
  const Article draft = add(article("go-draft", day(2024, 7, 1), false));
  const Article other = add(article("other", day(2024, 8, 1), true));
  admin("INSERT INTO tag (tag, url) VALUES ('Go', 'go'), ('C++', 'cpp')");
  admin("INSERT INTO article_tag (article_id, tag_id) VALUES (" + std::to_string(go1.ID) + ", 1), (" +
        std::to_string(go2.ID) + ", 1), (" + std::to_string(draft.ID) + ", 1), (" + std::to_string(other.ID) +
        ", 2)");

  auto list = repo_->GetPreviewByTagID(ctx(), 1);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(*list, (std::vector{preview(go2), preview(go1)}));
  auto none = repo_->GetPreviewByTagID(ctx(), 99);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

TEST_F(ArticleRepositoryTest, TheListHasUnpublishedArticlesTooAndEachOnesTagNamesInOrder) {
  const Article a = add(article("a", day(2022, 1, 1), true));
  const Article b = add(article("b", day(2024, 1, 1), false));
  const Article bare = add(article("bare", day(2023, 1, 1), true));
  // The tags get ids 1 to 3 in the order SQL, Go, C++, the reverse of their order by name, so
  // names listed by id would not pass.
  admin("INSERT INTO tag (tag, url) VALUES ('SQL', 'sql'), ('Go', 'go'), ('C++', 'cpp')");
  admin("INSERT INTO article_tag (article_id, tag_id) VALUES (" + std::to_string(a.ID) + ", 1), (" +
        std::to_string(a.ID) + ", 2), (" + std::to_string(a.ID) + ", 3), (" + std::to_string(b.ID) + ", 2)");

  auto all = repo_->GetAll(ctx());
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(*all, (std::vector{b, bare, a}));

  auto list = repo_->ListAll(ctx());
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<models::ArticleSummary> listed;
  for (;;) {
    // Next() has two layers: a failed result is a read error, and a good result with an empty
    // optional is the end of the rows.
    auto next = (*list)->Next();
    ASSERT_TRUE(next) << next.error().Text();
    if (!*next) break;
    listed.push_back(std::move(**next));
  }
  const std::map<std::int64_t, std::vector<std::string>> tagNames = {{a.ID, {"C++", "Go", "SQL"}},
                                                                     {b.ID, {"Go"}}};
  std::vector<models::ArticleSummary> summaries;
  // The expected summaries follow the order of GetAll, so both reads must sort alike. The article
  // bare has no entry in tagNames and must still be listed, with no names.
  for (const Article& x : *all) {
    const auto names = tagNames.find(x.ID);
    summaries.push_back({x.ID, x.URL, x.Title, x.PublishTime, x.IsActive,
                         names == tagNames.end() ? std::vector<std::string>{} : names->second});
  }
  EXPECT_EQ(listed, summaries);
}

TEST_F(ArticleRepositoryTest, SingleReads) {
  const Article published = add(article("go-intro", day(2024, 1, 1), true));
  const Article draft = add(article("draft", day(2024, 2, 1), false));
  struct Case {
    std::string url;
    const Article* want;  // null: no rows
  };
  const std::vector<Case> cases = {
      {"go-intro", &published}, {"draft", &draft},  // the article page itself turns unpublished ones away
      {"Go-Intro", nullptr},    {"go-intro ", nullptr}, {"missing", nullptr},
  };
  for (const auto& c : cases) {
    auto got = repo_->GetByURL(ctx(), c.url);
    if (c.want) {
      ASSERT_TRUE(got) << c.url << ": " << got.error().Text();
      EXPECT_EQ(*got, *c.want) << c.url;
      auto byID = repo_->GetByID(ctx(), c.want->ID);
      ASSERT_TRUE(byID) << byID.error().Text();
      EXPECT_EQ(*byID, *c.want);
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_TRUE(got.error().Is(interfaces::kNotFound)) << got.error().Text();
    }
  }
  auto missing = repo_->GetByID(ctx(), draft.ID + 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(interfaces::kNotFound));
  EXPECT_EQ(missing.error().Text(), "sql: no rows in result set") << "the text stays the pool's, for the log";
}

TEST_F(ArticleRepositoryTest, AnArticleWithItsTags) {
  const Article tagged = add(article("tagged", day(2024, 1, 1), true));
  const Article bare = add(article("bare", day(2024, 2, 1), false));
  // Rust is linked to neither article, so it tells All, which has every tag, from Linked. The
  // article bare checks that one without links is found and not taken for a missing one.
  admin("INSERT INTO tag (tag, url) VALUES ('Go', 'go'), ('SQL', 'sql'), ('Rust', 'rust')");
  admin("INSERT INTO article_tag (article_id, tag_id) VALUES (" + std::to_string(tagged.ID) + ", 1), (" +
        std::to_string(tagged.ID) + ", 2)");
  // The tags' addresses, sorted: the reads have no order of their own.
  const auto urls = [](const std::vector<models::Tag>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t.URL);
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const Article* want;
    std::vector<std::string> linked;
  };
  for (const Case& c : {Case{&tagged, {"go", "sql"}}, Case{&bare, {}}}) {
    auto got = repo_->GetWithTags(ctx(), c.want->ID);
    ASSERT_TRUE(got) << c.want->URL << ": " << got.error().Text();
    EXPECT_EQ(got->Article, *c.want);
    EXPECT_EQ(urls(got->Linked), c.linked) << c.want->URL;
    EXPECT_EQ(urls(got->All), (std::vector<std::string>{"go", "rust", "sql"})) << c.want->URL;
  }
  auto missing = repo_->GetWithTags(ctx(), bare.ID + 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(interfaces::kNotFound)) << missing.error().Text();
}

TEST_F(ArticleRepositoryTest, AddIgnoresTheGivenIdAndReturnsTheGeneratedOne) {
  add(article("first", day(2024, 1, 1), true));
  Article m = article("second", day(2024, 1, 2), true);
  m.ID = 99;
  auto id = repo_->Add(ctx(), m);
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, 2);
  EXPECT_EQ(admin("SELECT string_agg(id::text, ',' ORDER BY id) FROM article"), "1,2");
}

TEST_F(ArticleRepositoryTest, AbsentOptionalTextsAreStoredAsNull) {
  Article bare = article("bare", day(2024, 4, 1), true);
  // An absent text must become NULL and not an empty string; the count is 1 only when all four
  // columns of the row are NULL.
  bare.PreviewText = bare.Image = bare.MetaKeywords = bare.MetaDescription = std::nullopt;
  bare = add(bare);
  EXPECT_EQ(
      admin("SELECT count(*) FROM article WHERE preview_text IS NULL AND image IS NULL AND meta_keywords IS "
            "NULL AND meta_desc IS NULL"),
      "1");
  auto got = repo_->GetByURL(ctx(), "bare");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, bare);
  EXPECT_FALSE(got->PreviewText || got->Image || got->MetaKeywords || got->MetaDescription);
}

TEST_F(ArticleRepositoryTest, UpdateWritesEveryColumn) {
  const Article before = add(article("before", day(2024, 1, 1), false));
  // Every field but the ID differs from the stored one, so a column left out of the UPDATE would
  // keep its old value and fail the comparison. Image also goes from a value to null.
  Article after = article("after", day(2025, 12, 31), true);
  after.ID = before.ID;
  after.Image = std::nullopt;
  ASSERT_TRUE(repo_->Update(ctx(), after));
  auto got = repo_->GetByID(ctx(), before.ID);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, after);

  Article ghost = article("ghost", day(2024, 1, 1), true);
  ghost.ID = before.ID + 100;
  EXPECT_TRUE(repo_->Update(ctx(), ghost)) << "a missing id is no error";
  EXPECT_EQ(admin("SELECT string_agg(url, ',') FROM article"), "after");
}

TEST_F(ArticleRepositoryTest, DeleteRemovesTheRowAndAMissingIdIsNoError) {
  const Article a = add(article("a", day(2024, 1, 1), true));
  const Article b = add(article("b", day(2024, 1, 2), true));
  ASSERT_TRUE(repo_->Delete(ctx(), a.ID));
  EXPECT_TRUE(repo_->Delete(ctx(), a.ID));
  EXPECT_EQ(admin("SELECT string_agg(url, ',') FROM article"), "b");
  EXPECT_TRUE(repo_->GetByID(ctx(), b.ID));
}

TEST_F(ArticleRepositoryTest, DatabaseErrorsComeBackUnchanged) {
  add(article("taken", day(2024, 1, 1), true));
  auto duplicate = repo_->Add(ctx(), article("taken", day(2024, 1, 2), true));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().Text(),
            "ERROR: duplicate key value violates unique constraint \"article_url_key\" (SQLSTATE 23505)");

  // A context cancelled before the call makes the read fail with the context's own text, not give
  // an empty list.
  auto cancelled = platform::Context::New();
  cancelled->Cancel();
  auto list = repo_->GetAllPreview(cancelled);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "context canceled");
}

// The server's own time zone must not move the calendar date of a publish time.
TEST_F(ArticleRepositoryTest, PublishDateSurvivesEveryServerTimeZone) {
  struct Case {
    std::string zone;
    std::string serverDate;  // what the server itself makes of the stored instant
  };
  // The two zones are 24 hours apart, so a stored instant has a different date in each. day(2024,
  // 3, 5) falls on the 4th in Honolulu and on the 5th in Kiritimati, and the repository must read
  // the 5th in both.
  const std::vector<Case> cases = {
      {"Pacific/Honolulu", "2024-03-04"},    // UTC-10
      {"Pacific/Kiritimati", "2024-03-05"},  // UTC+14
  };
  for (const auto& c : cases) {
    // The url is unique, so the row of the round before has to go before "dated" can be added
    // again; the admin query below also expects a single row.
    admin("TRUNCATE article RESTART IDENTITY CASCADE");
    // The setting applies only to sessions that start after it, which is why the repository gets a
    // new pool here and not pool().
    admin("ALTER DATABASE \"" + db().Name() + "\" SET timezone = '" + c.zone + "'");
    auto fresh = platform::sql::Pool::Open(db().ConnString());
    ASSERT_TRUE(fresh);
    auto repo = NewArticleRepository(*fresh);
    auto id = repo->Add(ctx(), article("dated", day(2024, 3, 5), true));
    ASSERT_TRUE(id) << id.error().Text();

    // Reading the zone back along with the date proves that the setting took hold; without it the
    // checks below could pass in the server's usual zone.
    EXPECT_EQ(admin("SELECT current_setting('TimeZone') || ' ' || publish_time::date FROM article"),
              c.zone + " " + c.serverDate);
    auto got = repo->GetByID(ctx(), *id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->PublishTime.Date(), std::chrono::year(2024) / 3 / 5) << c.zone;
    EXPECT_EQ(got->PublishTime, day(2024, 3, 5)) << c.zone;
    auto previews = repo->GetAllPreview(ctx());
    ASSERT_TRUE(previews && previews->size() == 1);
    EXPECT_EQ((*previews)[0].PublishTime.Date(), std::chrono::year(2024) / 3 / 5) << c.zone;
  }
  admin("ALTER DATABASE \"" + db().Name() + "\" RESET timezone");
}

}  // namespace
}  // namespace repositories
