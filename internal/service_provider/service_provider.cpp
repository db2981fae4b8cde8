#include "internal/service_provider/service_provider.h"

#include "internal/repositories/repositories.h"
#include "internal/services/auth/auth.h"
#include "internal/services/cache/cache.h"
#include "internal/services/db/db.h"
#include "internal/services/env/env.h"
#include "internal/services/mailer/mailer.h"
#include "internal/services/reporter/reporter.h"

namespace service_provider {

namespace {

class serviceProvider final : public interfaces::ServiceProvider {
 public:
  const interfaces::ArticleRepository& GetArticleRepository() const override { return *articleRepository_; }
  const interfaces::ArticleTagRepository& GetArticleTagRepository() const override {
    return *articleTagRepository_;
  }
  const interfaces::Auth& GetAuthService() const override { return *auth_; }
  interfaces::Cache& GetCacheService() const override { return *cache_; }
  const interfaces::Env& GetEnvService() const override { return *env_; }
  const interfaces::Mailer& GetMailerService() const override { return *mailer_; }
  const interfaces::TagRepository& GetTagRepository() const override { return *tagRepository_; }
  const interfaces::UserRepository& GetUserRepository() const override { return *userRepository_; }
  interfaces::Reporter& GetReporterService() const override { return *reporter_; }

  // Filled once by Init, in this order, and only read afterwards.
  std::unique_ptr<interfaces::Env> env_;
  std::unique_ptr<interfaces::Cache> cache_;
  std::unique_ptr<interfaces::Mailer> mailer_;
  // After the mailer: its sender thread uses the mailer until it is joined.
  std::unique_ptr<interfaces::Reporter> reporter_;
  std::unique_ptr<interfaces::Auth> auth_;
  std::unique_ptr<interfaces::ArticleRepository> articleRepository_;
  std::unique_ptr<interfaces::TagRepository> tagRepository_;
  std::unique_ptr<interfaces::ArticleTagRepository> articleTagRepository_;
  std::unique_ptr<interfaces::UserRepository> userRepository_;
};

}  // namespace

platform::Result<std::unique_ptr<interfaces::ServiceProvider>> Init(int argc, char** argv) {
  auto provider = std::make_unique<serviceProvider>();

  auto env = services::env::Init(argc, argv);
  if (!env) return platform::Fail(env.error());
  provider->env_ = std::move(*env);

  provider->cache_ = services::cache::Init();

  auto mailer = services::mailer::Init(*provider->env_);
  if (!mailer) return platform::Fail(mailer.error());
  provider->mailer_ = std::move(*mailer);

  auto reporter = services::reporter::Init(*provider->mailer_, *provider->env_);
  if (!reporter) return platform::Fail(reporter.error());
  provider->reporter_ = std::move(*reporter);

  provider->auth_ = services::auth::Init(*provider->env_);

  auto pool = services::db::Init(*provider->env_);
  if (!pool) return platform::Fail(pool.error());

  provider->articleRepository_ = repositories::NewArticleRepository(*pool);
  provider->tagRepository_ = repositories::NewTagRepository(*pool);
  provider->articleTagRepository_ = repositories::NewArticleTagRepository(*pool);
  provider->userRepository_ = repositories::NewUserRepository(*pool);
  return provider;
}

}  // namespace service_provider
