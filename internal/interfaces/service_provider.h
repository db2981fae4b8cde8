#pragma once

#include "internal/interfaces/auth.h"
#include "internal/interfaces/cache.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/images.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/reporter.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/typesetter.h"
#include "platform/base/context.h"

namespace interfaces {

// The one way handlers reach configuration, cache, mail, error reports,
// authentication and data. Built completely before the first request and
// never changed after, so its getters need no lock.
class ServiceProvider : public Repositories {
 public:
  virtual const Auth& GetAuthService() const = 0;
  virtual Cache& GetCacheService() const = 0;
  virtual const Env& GetEnvService() const = 0;
  virtual const Mailer& GetMailerService() const = 0;
  virtual Reporter& GetReporterService() const = 0;
  virtual const Typesetter& GetTypesetterService() const = 0;
  virtual const ImageStore& GetImageService() const = 0;

  // Runs `work` in one database transaction, committed when `work`
  // succeeds. Otherwise nothing of it is stored, and its error, or that of
  // beginning or committing, comes back unchanged.
  virtual platform::Result<> InTransaction(const platform::ContextPtr& ctx,
                                           const Transaction& work) const = 0;
};

}  // namespace interfaces
