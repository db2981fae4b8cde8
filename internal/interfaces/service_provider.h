#pragma once

#include "internal/interfaces/article_repository.h"
#include "internal/interfaces/article_tag_repository.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/cache.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/reporter.h"
#include "internal/interfaces/tag_repository.h"
#include "internal/interfaces/user_repository.h"

namespace interfaces {

// The one way handlers reach configuration, cache, mail, error reports,
// authentication and data. Built completely before the first request and never changed after,
// so its getters need no lock.
class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;

  virtual const ArticleRepository& GetArticleRepository() const = 0;
  virtual const ArticleTagRepository& GetArticleTagRepository() const = 0;
  virtual const Auth& GetAuthService() const = 0;
  virtual Cache& GetCacheService() const = 0;
  virtual const Env& GetEnvService() const = 0;
  virtual const Mailer& GetMailerService() const = 0;
  virtual const TagRepository& GetTagRepository() const = 0;
  virtual const UserRepository& GetUserRepository() const = 0;
  virtual Reporter& GetReporterService() const = 0;
};

}  // namespace interfaces
