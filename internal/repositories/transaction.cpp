/*
 * Runs a piece of work on one database transaction and ends it by the work's result: commit on
 * success, rollback on error. The work gets a set of repositories that share the transaction, so
 * its reads see its own earlier writes. That set lives only for the call, so the work must not
 * keep references to it.
 */
#include "internal/repositories/repositories.h"

namespace repositories {

namespace {

// Every repository on one transaction, for as long as the work runs.
class boundRepositories final : public interfaces::Repositories {
 public:
  explicit boundRepositories(const std::shared_ptr<platform::sql::Querier>& tx)
      : articles_(NewArticleRepository(tx)),
        articleTags_(NewArticleTagRepository(tx)),
        tags_(NewTagRepository(tx)),
        users_(NewUserRepository(tx)),
        editor_(NewEditorRepository(tx)),
        system_(NewSystemRepository(tx)) {}

  const interfaces::ArticleRepository& GetArticleRepository() const override { return *articles_; }
  const interfaces::ArticleTagRepository& GetArticleTagRepository() const override { return *articleTags_; }
  const interfaces::TagRepository& GetTagRepository() const override { return *tags_; }
  const interfaces::UserRepository& GetUserRepository() const override { return *users_; }
  const interfaces::EditorRepository& GetEditorRepository() const override { return *editor_; }
  const interfaces::SystemRepository& GetSystemRepository() const override { return *system_; }

 private:
  std::unique_ptr<interfaces::ArticleRepository> articles_;
  std::unique_ptr<interfaces::ArticleTagRepository> articleTags_;
  std::unique_ptr<interfaces::TagRepository> tags_;
  std::unique_ptr<interfaces::UserRepository> users_;
  std::unique_ptr<interfaces::EditorRepository> editor_;
  std::unique_ptr<interfaces::SystemRepository> system_;
};

}  // namespace

platform::Result<> InTransaction(platform::sql::Pool& db, const platform::ContextPtr& ctx,
                                 const interfaces::Transaction& work) {
  auto begun = db.Begin(ctx);
  if (!begun) return std::unexpected(begun.error());
  // Shared because the repositories take a shared Querier, while this function still needs the
  // transaction to end it.
  auto tx = std::make_shared<platform::sql::Tx>(std::move(*begun));
  // The set of repositories is a temporary, destroyed at the end of this initializer, so it is
  // gone before the rollback or the commit runs.
  if (auto done = work(boundRepositories(tx)); !done) {
    // The rollback's own result is dropped on purpose: the caller needs the error that stopped the
    // work.
    [[maybe_unused]] auto rolledBack = tx->Rollback();
    return done;
  }
  // The work's success is not final until this succeeds, so a failed commit is returned as the
  // error.
  return tx->Commit(ctx);
}

}  // namespace repositories
