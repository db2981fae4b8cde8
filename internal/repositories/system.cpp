/*
 * Probes the database and raises PostgreSQL notifications through the Querier it is given, a pool
 * or a transaction. Inside a transaction, PostgreSQL delivers the notification only at commit.
 */
#include "internal/repositories/repositories.h"

namespace repositories {

class systemRepository final : public interfaces::SystemRepository {
 public:
  explicit systemRepository(std::shared_ptr<platform::sql::Querier> db) : db_(std::move(db)) {}

  platform::Result<> Ping(const platform::ContextPtr& ctx) const override {
    return db_->Exec(ctx, "SELECT 1");
  }

  platform::Result<> NotifyCacheFlush(const platform::ContextPtr& ctx,
                                      std::string_view instance) const override {
    // pg_notify takes the channel and the payload as bound parameters, which a plain NOTIFY
    // statement cannot do.
    return db_->Exec(ctx, "SELECT pg_notify($1, $2)", {interfaces::kCacheFlushChannel, instance});
  }

 private:
  std::shared_ptr<platform::sql::Querier> db_;
};

std::unique_ptr<interfaces::SystemRepository> NewSystemRepository(
    std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<systemRepository>(std::move(db));
}

}  // namespace repositories
