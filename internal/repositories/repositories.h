#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/interfaces/article_repository.h"
#include "internal/interfaces/article_tag_repository.h"
#include "internal/interfaces/tag_repository.h"
#include "internal/interfaces/user_repository.h"
#include "platform/sql/sql.h"

// The SQL access of the blog: each repository holds the shared pool and
// nothing else, and sends one statement per operation.
namespace repositories {

std::unique_ptr<interfaces::ArticleRepository> NewArticleRepository(std::shared_ptr<platform::sql::Pool> db);
std::unique_ptr<interfaces::TagRepository> NewTagRepository(std::shared_ptr<platform::sql::Pool> db);
std::unique_ptr<interfaces::ArticleTagRepository> NewArticleTagRepository(
    std::shared_ptr<platform::sql::Pool> db);
std::unique_ptr<interfaces::UserRepository> NewUserRepository(std::shared_ptr<platform::sql::Pool> db);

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
