/*
 * Runs the project's SQL files against the test database and checks what they leave behind. The
 * schema is applied over a current database and over one stripped of its later columns, and the
 * demo content is loaded into empty tables. Results are read with plain SQL and through the
 * repositories.
 */
#include <string>

#include "internal/repositories/repository_test.h"
#include "platform/base/testing/temp_dir.h"

namespace repositories {
namespace {

class SchemaTest : public RepositoryTest {};

TEST_F(SchemaTest, ApplyingTheSchemaAgainChangesNothing) {
  admin("INSERT INTO tag (tag, url) VALUES ('Go', 'go')");
  // BLOG_SOURCE_DIR is a string literal joined to the path at compile time.
  const std::string schema = platform::ReadFile(BLOG_SOURCE_DIR "/db/schema.sql");
  ASSERT_FALSE(schema.empty());
  admin(schema);
  admin(schema);
  // A result of exactly "go" shows the row was neither lost nor duplicated.
  EXPECT_EQ(admin("SELECT string_agg(url, ',') FROM tag"), "go");
}

TEST_F(SchemaTest, ADatabaseOfAnEarlierVersionGetsTheLaterColumns) {
  // The trigger is dropped before its function, since PostgreSQL refuses to drop a function that a
  // trigger still uses.
  admin(
      "DROP INDEX article_search_vector_idx; ALTER TABLE article DROP COLUMN search_vector, DROP COLUMN "
      "updated_at; DROP TRIGGER article_touch ON article; DROP FUNCTION article_touch(), "
      "article_plain_text(text)");
  // This row is stored while the columns are absent, so the schema has to fill them for existing
  // rows.
  admin(
      "INSERT INTO article (url, title, publish_time, text, is_active) VALUES ('old', 'Старая функция', "
      "'2020-01-01', '<p>текст</p>', true)");
  admin(platform::ReadFile(BLOG_SOURCE_DIR "/db/schema.sql"));
  EXPECT_EQ(admin("SELECT count(*) FROM article WHERE updated_at IS NOT NULL"), "1");
  // The query is another form of the title's word, so a hit shows that the old row was indexed for
  // search.
  auto hits = NewArticleRepository(pool())->Search(ctx(), "функции", 50);
  ASSERT_TRUE(hits) << hits.error().Text();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().URL, "old");
  // The trigger is off while the old date is written, or it would replace that date. Once it is on
  // again, the title change must move updated_at.
  admin(
      "ALTER TABLE article DISABLE TRIGGER article_touch; UPDATE article SET updated_at = '2000-01-01'; "
      "ALTER TABLE article ENABLE TRIGGER article_touch; UPDATE article SET title = 'Новая'");
  EXPECT_EQ(admin("SELECT updated_at > '2000-01-01' FROM article"), "t") << "the trigger keeps it";
}

TEST_F(SchemaTest, DemoContentLoadsIntoAnEmptyDatabase) {
  // The empty check stops the test early if the file gave no text.
  const std::string demo = platform::ReadFile(BLOG_SOURCE_DIR "/db/demo.sql");
  ASSERT_FALSE(demo.empty());
  admin(demo);

  auto previews = NewArticleRepository(pool())->GetAllPreview(ctx());
  ASSERT_TRUE(previews) << previews.error().Text();
  ASSERT_EQ(previews->size(), 5u);
  EXPECT_EQ(previews->front().URL, "binary-search-bounds");
  EXPECT_EQ(previews->back().URL, "go-context-cancel");
  EXPECT_EQ(admin("SELECT count(*) FROM article WHERE NOT is_active"), "1");
  auto used = NewTagRepository(pool())->GetAllUsed(ctx());
  ASSERT_TRUE(used) << used.error().Text();
  EXPECT_EQ(used->size(), 6u);
  EXPECT_EQ(admin("SELECT count(*) FROM article_tag"), "9");
  EXPECT_EQ(admin("SELECT count(*) FROM \"user\""), "0") << "the admin account is made by make run";
}

}  // namespace
}  // namespace repositories
