/*
 * Adds and removes the links between articles and tags in article_tag. Add and Delete each build
 * one statement for the whole list of tags, so a failing call leaves none of its changes behind.
 * The statement builders need at least one tag, which both methods ensure by returning success
 * early for an empty list.
 */
#include <string>

#include "internal/repositories/repositories.h"

namespace repositories {

// Tag i takes the placeholders 2i+1 and 2i+2, and the arguments are appended in the same order.
// Article 7 with tags 3 and 5 gives ($1,$2),($3,$4) and the arguments 7, 3, 7, 5.
Statement AddLinksStatement(std::int64_t articleID, const std::vector<std::int64_t>& tagIDs) {
  Statement statement{"INSERT INTO article_tag (article_id,tag_id) VALUES ", {}};
  statement.args.reserve(tagIDs.size() * 2);
  for (std::size_t i = 0; i < tagIDs.size(); ++i) {
    statement.sql +=
        (i == 0 ? "($" : ",($") + std::to_string(2 * i + 1) + ",$" + std::to_string(2 * i + 2) + ")";
    statement.args.emplace_back(articleID);
    statement.args.emplace_back(tagIDs[i]);
  }
  return statement;
}

// The article is $1 once for all, so tag i gets the number i+2: article 7 with tags 3 and 5 gives
// IN ($2,$3) and the arguments 7, 3, 5.
Statement DeleteLinksStatement(std::int64_t articleID, const std::vector<std::int64_t>& tagIDs) {
  Statement statement{"DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN (", {articleID}};
  for (std::size_t i = 0; i < tagIDs.size(); ++i) {
    statement.sql += (i == 0 ? "$" : ",$") + std::to_string(i + 2);
    statement.args.emplace_back(tagIDs[i]);
  }
  statement.sql += ")";
  return statement;
}

class articleTagRepository final : public interfaces::ArticleTagRepository {
 public:
  explicit articleTagRepository(std::shared_ptr<platform::sql::Querier> db) : db_(std::move(db)) {}

  platform::Result<> Add(const platform::ContextPtr& ctx, std::int64_t articleID,
                         const std::vector<std::int64_t>& tagIDs) const override {
    // With no tags the SQL would end after VALUES and be rejected.
    if (tagIDs.empty()) return {};
    const Statement statement = AddLinksStatement(articleID, tagIDs);
    return db_->Exec(ctx, statement.sql, statement.args);
  }

  platform::Result<> Delete(const platform::ContextPtr& ctx, std::int64_t articleID,
                            const std::vector<std::int64_t>& tagIDs) const override {
    if (tagIDs.empty()) return {};
    const Statement statement = DeleteLinksStatement(articleID, tagIDs);
    return db_->Exec(ctx, statement.sql, statement.args);
  }

  platform::Result<> DeleteByArticleID(const platform::ContextPtr& ctx,
                                       std::int64_t articleID) const override {
    return db_->Exec(ctx, "DELETE FROM article_tag WHERE article_id = $1", {articleID});
  }

 private:
  std::shared_ptr<platform::sql::Querier> db_;
};

std::unique_ptr<interfaces::ArticleTagRepository> NewArticleTagRepository(
    std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<articleTagRepository>(std::move(db));
}

}  // namespace repositories
