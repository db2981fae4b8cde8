/*
 * Reads and replaces the nullable markdown column of one article, found by id. A read runs the
 * shared query through readOne and scanMarkdown, while a write sends its own UPDATE. Both go to
 * the querier given at construction, so the same class works on the pool or inside a transaction.
 */
#include "internal/repositories/queries.h"
#include "internal/repositories/read.h"
#include "internal/repositories/repositories.h"

namespace repositories {

class editorRepository final : public interfaces::EditorRepository {
 public:
  explicit editorRepository(std::shared_ptr<platform::sql::Querier> db) : db_(std::move(db)) {}

  platform::Result<std::optional<std::string>> GetMarkdown(const platform::ContextPtr& ctx,
                                                           std::int64_t id) const override {
    // A row whose markdown is NULL succeeds with nullopt; an id with no row comes back as
    // kNotFound.
    return readOne<std::optional<std::string>>(db_->QueryRow(ctx, kMarkdownByID, {id}), scanMarkdown);
  }

  platform::Result<> SetMarkdown(const platform::ContextPtr& ctx, std::int64_t id,
                                 const std::optional<std::string>& markdown) const override {
    // A nullopt clears the column.
    return db_->Exec(ctx, "UPDATE article SET markdown = $1 WHERE id = $2", {markdown, id});
  }

 private:
  std::shared_ptr<platform::sql::Querier> db_;
};

std::unique_ptr<interfaces::EditorRepository> NewEditorRepository(
    std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<editorRepository>(std::move(db));
}

}  // namespace repositories
