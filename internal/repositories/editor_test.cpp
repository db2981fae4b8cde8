/*
 * Checks the Markdown source that an article can have beside its HTML: it is null until stored,
 * can be cleared again, and belongs to one article. A second test takes the logged statements of
 * the database and compares the last two, a read and a write, with their exact text.
 */
#include <string>
#include <vector>

#include "internal/repositories/repository_test.h"

namespace repositories {
namespace {

class EditorRepositoryTest : public RepositoryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RepositoryTest::SetUp());
    // The inserts leave markdown out, so both articles, ids 1 and 2, start with NULL there.
    admin(
        "INSERT INTO article (url, title, publish_time, text) VALUES ('a1', 'A1', '2024-01-01', '<p>x</p>'), "
        "('a2', 'A2', '2024-01-02', 't')");
    repo_ = NewEditorRepository(pool());
  }

  std::unique_ptr<interfaces::EditorRepository> repo_;
};

TEST_F(EditorRepositoryTest, MarkdownIsNullUntilStoredAndOnlyForItsArticle) {
  auto fresh = repo_->GetMarkdown(ctx(), 1);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(*fresh, std::nullopt) << "articles written before are HTML";

  ASSERT_TRUE(repo_->SetMarkdown(ctx(), 1, "# Заголовок\n"));
  auto stored = repo_->GetMarkdown(ctx(), 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::optional<std::string>("# Заголовок\n"));
  EXPECT_EQ(admin("SELECT count(*) FROM article WHERE markdown IS NOT NULL"), "1");
  EXPECT_EQ(admin("SELECT text FROM article WHERE id = 1"), "<p>x</p>") << "the HTML is not its business";

  ASSERT_TRUE(repo_->SetMarkdown(ctx(), 1, std::nullopt));
  EXPECT_EQ(admin("SELECT markdown IS NULL FROM article WHERE id = 1"), "t");
  // Writing to a missing article succeeds and changes no row, while reading it below is kNotFound;
  // a null result means that the article exists without Markdown.
  EXPECT_TRUE(repo_->SetMarkdown(ctx(), 99, "x")) << "a missing article is no error";

  auto missing = repo_->GetMarkdown(ctx(), 99);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(interfaces::kNotFound));
}

TEST_F(EditorRepositoryTest, StatementsReachTheServerAsWritten) {
  ASSERT_TRUE(repo_->GetMarkdown(ctx(), 1));
  ASSERT_TRUE(repo_->SetMarkdown(ctx(), 1, "x"));
  auto logged = testsupport::LoggedStatements(db().Name());
  ASSERT_TRUE(logged) << logged.error().Text();
  // Only the last two statements count, as others may come before them, and without this check
  // end() - 2 could point before the first.
  ASSERT_GE(logged->size(), 2u);
  EXPECT_EQ(std::vector<std::string>(logged->end() - 2, logged->end()),
            (std::vector<std::string>{"SELECT markdown FROM article WHERE id = $1",
                                      "UPDATE article SET markdown = $1 WHERE id = $2"}));
}

}  // namespace
}  // namespace repositories
