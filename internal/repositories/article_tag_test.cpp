/*
 * Checks the links between articles and tags, both in the database and as statement text. The
 * fixture stores two articles and eight tags, the tests add and delete links through the
 * repository, and links() reads the whole article_tag table back as one string to compare. The
 * last test needs no database: it builds the insert and the delete for lists of one, two and three
 * tags and compares the SQL and its arguments.
 */
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

class ArticleTagRepositoryTest : public RepositoryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RepositoryTest::SetUp());
    // The tests name rows by id, so they rely on these inserts getting ids from 1 up: articles 1
    // and 2, tags 1 to 8, with n = 3 giving tag 'T3' at 't3'.
    admin(
        "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
        "('a1', 'A1', '2024-01-01', 't', true), ('a2', 'A2', '2024-01-02', 't', false);"
        "INSERT INTO tag (tag, url) SELECT 'T' || n, 't' || n FROM generate_series(1, 8) n");
    repo_ = NewArticleTagRepository(pool());
  }

  static std::string links() {
    // string_agg over no rows is NULL, which coalesce turns into an empty string, so a table
    // without links compares equal to "".
    return admin(
        "SELECT coalesce(string_agg(article_id || ':' || tag_id, ' ' ORDER BY article_id, tag_id), '') "
        "FROM article_tag");
  }

  std::unique_ptr<interfaces::ArticleTagRepository> repo_;
};

TEST_F(ArticleTagRepositoryTest, AddAndDelete) {
  ASSERT_TRUE(repo_->Add(ctx(), 1, {3, 5, 8}));
  ASSERT_TRUE(repo_->Add(ctx(), 2, {3}));
  ASSERT_TRUE(repo_->Add(ctx(), 2, {}));
  EXPECT_EQ(links(), "1:3 1:5 1:8 2:3");

  ASSERT_TRUE(repo_->Delete(ctx(), 1, {3, 8}));
  ASSERT_TRUE(repo_->Delete(ctx(), 1, {}));
  EXPECT_EQ(links(), "1:5 2:3");

  ASSERT_TRUE(repo_->DeleteByArticleID(ctx(), 1));
  EXPECT_TRUE(repo_->DeleteByArticleID(ctx(), 1)) << "no links is no error";
  EXPECT_EQ(links(), "2:3");
}

TEST_F(ArticleTagRepositoryTest, AFailingInsertStoresNoLinkOfTheCall) {
  struct Case {
    std::int64_t article;
    std::vector<std::int64_t> tags;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1,
       {4, 4},
       "ERROR: duplicate key value violates unique constraint \"article_tag_pkey\" (SQLSTATE 23505)"},
      {1,
       {2, 99},
       "ERROR: insert or update on table \"article_tag\" violates foreign key constraint "
       "\"article_tag_tag_id_fkey\" (SQLSTATE 23503)"},
      {99,
       {2},
       "ERROR: insert or update on table \"article_tag\" violates foreign key constraint "
       "\"article_tag_article_id_fkey\" (SQLSTATE 23503)"},
  };
  for (const auto& c : cases) {
    auto added = repo_->Add(ctx(), c.article, c.tags);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().Text(), c.want);
    // In the second case tag 2 exists and only 99 fails, so a link 1:2 found here would mean that
    // the call stored half its list.
    EXPECT_EQ(links(), "");
  }
}

TEST(LinkStatements, AreBuiltOnePlaceholderPerValue) {
  using platform::sql::Arg;
  struct Case {
    std::vector<std::int64_t> tags;
    std::string insert;
    std::vector<Arg> insertArgs;
    std::string remove;
    std::vector<Arg> removeArgs;
  };
  // The insert binds the article once per row, so tags 3 and 5 give 7, 3, 7, 5 for $1 to $4; the
  // delete binds it once, giving 7, 3, 5 for $1 to $3.
  const std::vector<Case> cases = {
      {{3},
       "INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2)",
       {7, 3},
       "DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN ($2)",
       {7, 3}},
      {{3, 5},
       "INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2),($3,$4)",
       {7, 3, 7, 5},
       "DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN ($2,$3)",
       {7, 3, 5}},
      {{3, 5, 8},
       "INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2),($3,$4),($5,$6)",
       {7, 3, 7, 5, 7, 8},
       "DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN ($2,$3,$4)",
       {7, 3, 5, 8}},
  };
  for (const auto& c : cases) {
    const Statement insert = AddLinksStatement(7, c.tags);
    EXPECT_EQ(insert.sql, c.insert);
    EXPECT_TRUE(insert.args == c.insertArgs) << c.insert;
    const Statement remove = DeleteLinksStatement(7, c.tags);
    EXPECT_EQ(remove.sql, c.remove);
    EXPECT_TRUE(remove.args == c.removeArgs) << c.remove;
  }
}

}  // namespace
}  // namespace repositories
