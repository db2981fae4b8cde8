#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/interfaces/image_repository.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/session_repository.h"
#include "platform/base/context.h"
#include "platform/sql/sql.h"

// The SQL access of the blog: each repository holds what runs its statements
// (the shared pool, or one transaction) and nothing else, and sends one
// statement per operation, or one batch of them.
namespace repositories {

std::unique_ptr<interfaces::ArticleRepository> NewArticleRepository(
    std::shared_ptr<platform::sql::Querier> db);
std::unique_ptr<interfaces::TagRepository> NewTagRepository(std::shared_ptr<platform::sql::Querier> db);
std::unique_ptr<interfaces::ArticleTagRepository> NewArticleTagRepository(
    std::shared_ptr<platform::sql::Querier> db);
std::unique_ptr<interfaces::UserRepository> NewUserRepository(std::shared_ptr<platform::sql::Querier> db);
std::unique_ptr<interfaces::EditorRepository> NewEditorRepository(std::shared_ptr<platform::sql::Querier> db);
std::unique_ptr<interfaces::SystemRepository> NewSystemRepository(std::shared_ptr<platform::sql::Querier> db);
// Outside Repositories: sessions are written on their own, never inside a content change.
std::unique_ptr<interfaces::SessionRepository> NewSessionRepository(
    std::shared_ptr<platform::sql::Querier> db);
std::unique_ptr<interfaces::ImageRepository> NewImageRepository(std::shared_ptr<platform::sql::Querier> db);

// Runs `work` with repositories bound to one transaction on `db` (BEGIN, the
// work's statements, COMMIT); a failure of `work` rolls back and comes back
// unchanged.
platform::Result<> InTransaction(platform::sql::Pool& db, const platform::ContextPtr& ctx,
                                 const interfaces::Transaction& work);

// The statement of ArticleRepository::Search, with the query as $1 and the
// limit as $2, for plans to be looked at.
std::string_view SearchStatement();

// A statement with its arguments, as the link writes build them.
struct Statement {
  std::string sql;
  std::vector<platform::sql::Arg> args;
};

// "INSERT INTO article_tag (article_id,tag_id) VALUES ($1,$2),($3,$4)..." for
// a non-empty list.
Statement AddLinksStatement(std::int64_t articleID, const std::vector<std::int64_t>& tagIDs);
// "DELETE FROM article_tag WHERE article_id = $1 AND tag_id IN ($2,...)" for
// a non-empty list.
Statement DeleteLinksStatement(std::int64_t articleID, const std::vector<std::int64_t>& tagIDs);

}  // namespace repositories
