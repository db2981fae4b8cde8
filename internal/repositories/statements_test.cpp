#include <algorithm>
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

class StatementLogTest : public RepositoryTest {};

// The server logs every statement; each one must arrive exactly as written.
TEST_F(StatementLogTest, EveryStatementReachesTheServerAsWritten) {
  admin(
      "INSERT INTO article (url, title, publish_time, text) VALUES ('seed', 'Seed', '2024-01-01', 't');"
      "INSERT INTO tag (tag, url) VALUES ('Seed', 'seed')");
  auto articles = NewArticleRepository(pool());
  auto tags = NewTagRepository(pool());
  auto links = NewArticleTagRepository(pool());
  auto users = NewUserRepository(pool());
  auto system = NewSystemRepository(pool());
  const auto c = ctx();
  const models::Article a{.URL = "u", .Title = "T", .PublishTime = day(2024, 5, 1), .Text = "x"};

  EXPECT_TRUE(articles->GetAllPreview(c));
  EXPECT_TRUE(articles->GetPreviewByTagID(c, 1));
  EXPECT_TRUE(articles->GetAll(c));
  EXPECT_TRUE(articles->GetByURL(c, "seed"));
  EXPECT_TRUE(articles->GetByID(c, 1));
  EXPECT_TRUE(articles->GetWithTags(c, 1));
  EXPECT_TRUE(articles->Add(c, a));
  EXPECT_TRUE(
      articles->Update(c, models::Article{.ID = 2, .URL = "v", .PublishTime = day(2024, 5, 2), .Text = "y"}));
  EXPECT_TRUE(tags->GetAllUsed(c));
  EXPECT_TRUE(tags->GetByURL(c, "seed"));
  EXPECT_TRUE(tags->GetByID(c, 1));
  EXPECT_TRUE(tags->GetAll(c));
  EXPECT_TRUE(tags->GetByArticleID(c, 1));
  EXPECT_TRUE(tags->IsUsed(c, 1));
  EXPECT_TRUE(tags->Add(c, models::Tag{.Tag = "Go", .URL = "go"}));
  EXPECT_TRUE(tags->Update(c, models::Tag{2, "Golang", "golang"}));
  EXPECT_TRUE(links->Add(c, 2, {}));
  EXPECT_TRUE(links->Add(c, 2, {1, 2}));
  EXPECT_TRUE(links->Delete(c, 2, {}));
  EXPECT_TRUE(links->Delete(c, 2, {1}));
  EXPECT_TRUE(links->Delete(c, 2, {1, 2, 3}));
  EXPECT_TRUE(links->DeleteByArticleID(c, 2));
  EXPECT_TRUE(tags->Delete(c, 2));
  EXPECT_TRUE(articles->Delete(c, 2));
  EXPECT_TRUE(users->Add(c, "admin", "hash"));
  EXPECT_TRUE(users->Get(c, "admin"));
  EXPECT_TRUE(users->SetPassword(c, "admin", "other hash"));
  EXPECT_TRUE(system->Ping(c));
  EXPECT_TRUE(system->NotifyCacheFlush(c, "host/1/abc"));
  EXPECT_TRUE(articles->GetFeed(c));
  EXPECT_TRUE(articles->GetFeedByTagID(c, 1));
  EXPECT_TRUE(articles->GetStamps(c));
  EXPECT_TRUE(articles->Search(c, "seed", 50));
  EXPECT_TRUE(tags->GetOfArticleByName(c, 1));
  EXPECT_TRUE(tags->GetLinksOfPublished(c));

  const std::vector<std::string> want = {
      "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = $1 ORDER BY "
      "publish_time DESC",
      "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, article_tag at "
      "WHERE "
      "a.is_active = true AND at.article_id = a.id AND at.tag_id = $1 ORDER BY a.publish_time DESC",
      "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active "
      "FROM "
      "article ORDER BY publish_time DESC",
      "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active "
      "FROM "
      "article WHERE url = $1 LIMIT 1",
      "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active "
      "FROM "
      "article WHERE id = $1 LIMIT 1",
      "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active "
      "FROM article WHERE id = $1 LIMIT 1",
      "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id = $1",
      "SELECT id, url, tag FROM tag",
      "SELECT markdown FROM article WHERE id = $1",
      "INSERT INTO article "
      "(url,publish_time,title,image,text,preview_text,meta_keywords,meta_desc,is_active) "
      "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) RETURNING id",
      "UPDATE article SET url = $1, publish_time = $2, title = $3, image = $4, text = $5, preview_text = $6, "
      "meta_keywords = $7, meta_desc = $8, is_active = $9 WHERE id = $10",
      "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id IN "
      "(SELECT id "
      "FROM article WHERE is_active = true) GROUP BY t.id",
      "SELECT id, url, tag FROM tag WHERE url = $1 LIMIT 1",
      "SELECT id, url, tag FROM tag WHERE id = $1 LIMIT 1",
      "SELECT id, url, tag FROM tag",
      "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id = $1",
      "SELECT COUNT(tag_id) FROM article_tag WHERE tag_id = $1",
      "INSERT INTO tag (tag,url) VALUES ($1,$2)",
      "UPDATE tag SET tag = $1, url = $2 WHERE id = $3",
      "INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2),($3,$4)",
      "DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN ($2)",
      "DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN ($2,$3,$4)",
      "DELETE FROM article_tag WHERE article_id = $1",
      "DELETE FROM tag WHERE id = $1",
      "DELETE FROM article WHERE id = $1",
      "INSERT INTO \"user\" (username,password) VALUES ($1,$2) RETURNING id",
      "SELECT id, username, password, created_at, updated_at FROM \"user\" WHERE username = $1",
      "UPDATE \"user\" SET password = $1, updated_at = now() WHERE username = $2 RETURNING id",
      "SELECT 1",
      "SELECT pg_notify($1, $2)",
      "SELECT id, url, title, publish_time, updated_at, text, preview_text FROM article WHERE is_active = "
      "true "
      "ORDER BY publish_time DESC, id DESC",
      "SELECT a.id, a.url, a.title, a.publish_time, a.updated_at, a.text, a.preview_text FROM article a, "
      "article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = $1 ORDER BY "
      "a.publish_time DESC, a.id DESC",
      "SELECT url, updated_at FROM article WHERE is_active = true ORDER BY publish_time DESC, id DESC",
      std::string(SearchStatement()),
      "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id = $1 "
      "ORDER "
      "BY t.tag, t.id",
      "SELECT at.article_id, t.id, t.url, t.tag FROM article_tag at, tag t, article a WHERE t.id = at.tag_id "
      "AND "
      "a.id = at.article_id AND a.is_active = true ORDER BY at.article_id, t.tag, t.id",
  };
  auto logged = testsupport::LoggedStatements(db().Name());
  ASSERT_TRUE(logged) << logged.error().Text();
  // What the fixture sent ends with the seed rows.
  const auto seed = std::find_if(logged->rbegin(), logged->rend(), [](const std::string& s) {
    return s.starts_with("INSERT INTO article (url, title");
  });
  ASSERT_NE(seed, logged->rend());
  EXPECT_EQ(std::vector<std::string>(seed.base(), logged->end()), want);
}

}  // namespace
}  // namespace repositories
