/*
 * Builds the application's services one after another and keeps them in a single object, which
 * hands out references to them through their interfaces. Later services are given references to
 * earlier ones, so the order of the members matters: C++ destroys them from last to first, and a
 * user must go before what it uses. Init fills the object and gives it away only when the last
 * step has succeeded. Changes of content run through ChangeContent, which ties a database
 * transaction to a notice for other instances and a flush of the local cache.
 */
#include "internal/service_provider/service_provider.h"

#include "internal/repositories/repositories.h"
#include "internal/services/auth/auth.h"
#include "internal/services/cache/cache.h"
#include "internal/services/cachesync/cachesync.h"
#include "internal/services/db/db.h"
#include "internal/services/env/env.h"
#include "internal/services/images/images.h"
#include "internal/services/mailer/mailer.h"
#include "internal/services/reporter/reporter.h"
#include "internal/services/sessions/sessions.h"
#include "internal/services/typesetter/typesetter.h"

namespace service_provider {

namespace {

// Stands in when the configuration names no highlighting program.
constexpr std::string_view kHighlightProgram = "/usr/bin/highlight";

// The getters dereference their pointers unchecked. That holds because Init returns a provider
// only once the members are set; the references stay valid as long as the provider lives.
class serviceProvider final : public interfaces::ServiceProvider {
 public:
  const interfaces::ArticleRepository& GetArticleRepository() const override { return *articleRepository_; }
  const interfaces::ArticleTagRepository& GetArticleTagRepository() const override {
    return *articleTagRepository_;
  }
  const interfaces::Auth& GetAuthService() const override { return *auth_; }
  const interfaces::Sessions& GetSessionService() const override { return *sessions_; }
  // A const method can give out a mutable cache because constness of a unique_ptr does not extend
  // to the object it points to; the reporter's getter relies on the same.
  interfaces::Cache& GetCacheService() const override { return *cache_; }
  const interfaces::Env& GetEnvService() const override { return *env_; }
  const interfaces::Mailer& GetMailerService() const override { return *mailer_; }
  interfaces::Reporter& GetReporterService() const override { return *reporter_; }
  const interfaces::Typesetter& GetTypesetterService() const override { return *typesetter_; }
  const interfaces::ImageStore& GetImageService() const override { return *images_; }
  const interfaces::TagRepository& GetTagRepository() const override { return *tagRepository_; }
  const interfaces::UserRepository& GetUserRepository() const override { return *userRepository_; }
  const interfaces::EditorRepository& GetEditorRepository() const override { return *editorRepository_; }
  const interfaces::SystemRepository& GetSystemRepository() const override { return *systemRepository_; }
  // Runs the work on the main pool and leaves the cache alone, so cached copies of what it changes
  // stay as they were; ChangeContent adds the flush.
  platform::Result<> InTransaction(const platform::ContextPtr& ctx,
                                   const interfaces::Transaction& work) const override {
    return repositories::InTransaction(*db_, ctx, work);
  }
  platform::Result<> ChangeContent(const platform::ContextPtr& ctx,
                                   const interfaces::Transaction& work) const override {
    // The notice goes out through the transaction's own repositories and after the work: if the
    // work fails, no notice is attempted, and if the notice fails, the whole change is reported as
    // failed.
    auto changed = InTransaction(ctx, [&](const interfaces::Repositories& tx) -> platform::Result<> {
      if (auto done = work(tx); !done) return done;
      return tx.GetSystemRepository().NotifyCacheFlush(ctx, sync_->Instance());
    });
    // Flushed after the transaction has returned, not inside it: a request arriving between an
    // earlier flush and the commit would read the old rows and put them back in the cache. A
    // failed change leaves the cache untouched.
    if (changed) cache_->FlushAll();
    return changed;
  }
  platform::Time Now() const override { return clock_(); }
  // Figures of the main pool alone; the probe's separate pool is not counted.
  interfaces::DBStats GetDBStats() const override {
    const platform::sql::Stats pool = db_->GetStats();
    return {.OpenConnections = pool.OpenConnections,
            .InUse = pool.InUse,
            .Idle = pool.Idle,
            .WaitCount = pool.WaitCount};
  }
  // Goes through the probe's own pool, so a main pool with its connections all in use does not
  // hold the answer up. The background context means that no caller's cancellation reaches the
  // ping.
  platform::Result<> PingDB() const override { return probe_->Ping(platform::Context::Background()); }

  // Filled once by Init, in this order, and only read afterwards.
  platform::Clock clock_;
  // Declared ahead of the services that are given a reference to it, so it is destroyed after
  // them.
  std::unique_ptr<interfaces::Env> env_;
  std::unique_ptr<interfaces::Cache> cache_;
  // After the cache, which it flushes until it is destroyed.
  std::unique_ptr<services::cachesync::Sync> sync_;
  std::unique_ptr<interfaces::Mailer> mailer_;
  // After the mailer: its sender thread uses the mailer until it is joined.
  std::unique_ptr<interfaces::Reporter> reporter_;
  std::unique_ptr<interfaces::Auth> auth_;
  std::unique_ptr<interfaces::Typesetter> typesetter_;
  std::unique_ptr<interfaces::ImageStore> images_;
  // Shared, since the repositories below are built over the same pool. Being declared later, they
  // are destroyed before this member lets go of it.
  std::shared_ptr<platform::sql::Pool> db_;
  std::unique_ptr<interfaces::ArticleRepository> articleRepository_;
  std::unique_ptr<interfaces::TagRepository> tagRepository_;
  std::unique_ptr<interfaces::ArticleTagRepository> articleTagRepository_;
  std::unique_ptr<interfaces::UserRepository> userRepository_;
  std::unique_ptr<interfaces::EditorRepository> editorRepository_;
  std::unique_ptr<interfaces::SystemRepository> systemRepository_;
  std::unique_ptr<interfaces::SystemRepository> probe_;  // on a pool of its own
  // After the pool, which its listener's thread reads until it is destroyed.
  std::unique_ptr<interfaces::Sessions> sessions_;
};

}  // namespace

platform::Result<std::unique_ptr<interfaces::ServiceProvider>> Init(int argc, char** argv) {
  return Init(argc, argv, platform::Time::Now);
}

platform::Result<std::unique_ptr<interfaces::ServiceProvider>> Init(int argc, char** argv,
                                                                    platform::Clock clock) {
  // Held as the concrete class so that the members can be filled. On an early return this pointer
  // destroys what has been built so far, and members not yet reached are simply null.
  auto provider = std::make_unique<serviceProvider>();
  provider->clock_ = std::move(clock);

  // Comes first because the mailer, reporter, authentication and database steps read their
  // settings from it. They receive the object on the heap, whose address does not change when the
  // pointer to it is moved.
  auto env = services::env::Init(argc, argv);
  if (!env) return platform::Fail(env.error());
  provider->env_ = std::move(*env);

  // Has no failure to check, unlike most steps here.
  provider->cache_ = services::cache::Init();

  auto mailer = services::mailer::Init(*provider->env_);
  if (!mailer) return platform::Fail(mailer.error());
  provider->mailer_ = std::move(*mailer);

  // Needs the finished mailer, to which it gets a reference.
  auto reporter = services::reporter::Init(*provider->mailer_, *provider->env_);
  if (!reporter) return platform::Fail(reporter.error());
  provider->reporter_ = std::move(*reporter);

  auto auth = services::auth::Init(*provider->env_);
  if (!auth) return platform::Fail(auth.error());
  provider->auth_ = std::move(*auth);

  // An empty setting selects the default: "" gives /usr/bin/highlight, while a path such as
  // /opt/bin/highlight is passed on as it stands.
  const std::string& highlight = provider->env_->GetHighlightProgram();
  provider->typesetter_ =
      services::typesetter::Init(highlight.empty() ? std::string(kHighlightProgram) : highlight);

  auto pool = services::db::Init(*provider->env_);
  if (!pool) return platform::Fail(pool.error());

  provider->db_ = std::move(*pool);
  provider->articleRepository_ = repositories::NewArticleRepository(provider->db_);
  provider->tagRepository_ = repositories::NewTagRepository(provider->db_);
  provider->articleTagRepository_ = repositories::NewArticleTagRepository(provider->db_);
  provider->userRepository_ = repositories::NewUserRepository(provider->db_);
  provider->editorRepository_ = repositories::NewEditorRepository(provider->db_);
  provider->systemRepository_ = repositories::NewSystemRepository(provider->db_);
  provider->images_ = services::images::Init(repositories::NewImageRepository(provider->db_),
                                             std::string(services::images::kAddressPrefix));
  // A second pool beside db_, moved into a repository that serves PingDB alone.
  auto probe = services::db::InitProbe(*provider->env_);
  if (!probe) return platform::Fail(probe.error());
  provider->probe_ = repositories::NewSystemRepository(std::move(*probe));

  // Takes the connection string rather than the pool, and the cache it is to flush, which
  // therefore has to exist by now.
  auto sync = services::cachesync::Init(services::db::ConnectionString(*provider->env_), *provider->cache_);
  if (!sync) return platform::Fail(sync.error());
  provider->sync_ = std::move(*sync);

  // Uses both ways to the database: a repository over the shared pool for the stored sessions, and
  // the connection string for its listener.
  auto sessions = services::sessions::Init(*provider->env_, repositories::NewSessionRepository(provider->db_),
                                           services::db::ConnectionString(*provider->env_));
  if (!sessions) return platform::Fail(sessions.error());
  provider->sessions_ = std::move(*sessions);
  // Ownership passes to the caller, who sees only the interface.
  return provider;
}

}  // namespace service_provider
