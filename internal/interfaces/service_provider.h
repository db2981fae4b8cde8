#pragma once

#include <cstdint>

#include "internal/interfaces/auth.h"
#include "internal/interfaces/cache.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/images.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/reporter.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/sessions.h"
#include "internal/interfaces/typesetter.h"
#include "platform/base/context.h"
#include "platform/base/time.h"

namespace interfaces {

// The database pool's counters, as the metrics page shows them.
struct DBStats {
  std::int64_t OpenConnections = 0;  // in use plus idle
  std::int64_t InUse = 0;
  std::int64_t Idle = 0;
  std::int64_t WaitCount = 0;  // borrowers that had to wait, in all
};

// The one way handlers reach configuration, cache, mail, error reports,
// authentication, sessions and data. Built completely before the first request and
// never changed after, so its getters need no lock.
class ServiceProvider : public Repositories {
 public:
  virtual const Auth& GetAuthService() const = 0;
  virtual const Sessions& GetSessionService() const = 0;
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

  // Changes what the public pages show: runs `work` as InTransaction does,
  // and with it tells every instance of the blog on the database to flush
  // its cache, the others by a notification that leaves with the commit,
  // this one right after the commit.
  virtual platform::Result<> ChangeContent(const platform::ContextPtr& ctx,
                                           const Transaction& work) const = 0;

  // The current moment in the server's time zone, which scheduled articles
  // wait for.
  virtual platform::Time Now() const = 0;
  // The database pool's counters.
  virtual DBStats GetDBStats() const = 0;
  // One round trip to the database on a connection kept for probes; the
  // connection attempt and the statement may take a second each.
  virtual platform::Result<> PingDB() const = 0;
};

}  // namespace interfaces
