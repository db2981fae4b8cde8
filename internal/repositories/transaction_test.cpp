/*
 * Runs the same work through InTransaction three ways: to success, to an error of its own, and
 * into a statement the database refuses. For each it checks the error returned, the statements
 * logged from BEGIN to the end, the rows left behind and that no connection is still in use.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

class TransactionTest : public RepositoryTest {};

// The work adds a tag, reads it back, adds an article and links the two.
TEST_F(TransactionTest, StoresEveryWriteOfTheWorkOrNone) {
  struct Case {
    const char* name;
    std::int64_t linkedTag;  // 0: the tag the work added
    bool failAfterwards;     // the work ends in an error of its own
    std::string want;        // InTransaction's error; empty: none
    // The last statement expected in the log.
    std::string end;
    std::string stored;  // articles and tags afterwards
  };
  const std::vector<Case> cases = {
      {"success", 0, false, "", "COMMIT", "1 1"},
      {"the work's own error", 0, true, "checked after the writes", "ROLLBACK", "0 0"},
      {"a failing statement", 999999, false,
       "ERROR: insert or update on table \"article_tag\" violates foreign key constraint "
       "\"article_tag_tag_id_fkey\" (SQLSTATE 23503)",
       "ROLLBACK", "0 0"},
  };
  for (const auto& c : cases) {
    // Empties the tables and restarts the ids, so the stored counts belong to this case alone.
    admin("TRUNCATE article, tag, article_tag RESTART IDENTITY CASCADE");
    auto done = InTransaction(*pool(), ctx(), [&](const interfaces::Repositories& tx) -> platform::Result<> {
      if (auto added = tx.GetTagRepository().Add(ctx(), models::Tag{.Tag = "Go", .URL = "go"}); !added)
        return added;
      // Runs before the commit, so it finds the tag only because it uses the same transaction as
      // the insert.
      auto tag = tx.GetTagRepository().GetByURL(ctx(), "go");
      if (!tag) return platform::Fail(tag.error());
      auto article = tx.GetArticleRepository().Add(
          ctx(), models::Article{.URL = "a", .Title = "A", .PublishTime = day(2024, 5, 1), .Text = "x"});
      if (!article) return platform::Fail(article.error());
      // A linkedTag of 0 picks the id just read; 999999 is used as it is and breaks the foreign
      // key after two inserts have succeeded.
      if (auto linked =
              tx.GetArticleTagRepository().Add(ctx(), *article, {c.linkedTag ? c.linkedTag : tag->ID});
          !linked)
        return linked;
      // Comes after all three inserts, so the rollback has real writes to undo.
      if (c.failAfterwards) return platform::Fail("checked after the writes");
      return {};
    });
    EXPECT_EQ(done ? "" : done.error().Text(), c.want) << c.name;

    // Read before the admin() call that counts the rows, whose statement would otherwise follow
    // the COMMIT or ROLLBACK in the log.
    auto logged = testsupport::LoggedStatements(db().Name());
    ASSERT_TRUE(logged) << logged.error().Text();
    // The log still holds the earlier cases, so the search runs from the end to find the latest
    // BEGIN.
    const auto begin = std::find(logged->rbegin(), logged->rend(), "BEGIN");
    ASSERT_NE(begin, logged->rend()) << c.name;
    // base() points one past BEGIN; stepping back by one keeps it in the range.
    EXPECT_EQ(std::vector<std::string>(begin.base() - 1, logged->end()),
              (std::vector<std::string>{
                  "BEGIN",
                  "INSERT INTO tag (tag,url) VALUES ($1,$2)",
                  "SELECT id, url, tag FROM tag WHERE url = $1 LIMIT 1",
                  "INSERT INTO article "
                  "(url,publish_time,title,image,text,preview_text,meta_keywords,meta_desc,is_active) "
                  "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) RETURNING id",
                  "INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2)",
                  c.end,
              }))
        << c.name;
    EXPECT_EQ(admin("SELECT (SELECT count(*) FROM article) || ' ' || (SELECT count(*) FROM tag)"), c.stored)
        << c.name;
    // Both ways of ending must give the connection back to the pool.
    EXPECT_EQ(pool()->GetStats().InUse, 0) << c.name;
  }
}

}  // namespace
}  // namespace repositories
