/*
 * Keeps user sessions as rows with an expiry and an end mark, reached through a shared querier. A
 * session is open while ended_at is null: Start inserts one and returns its id, Extend moves the
 * expiry of an open one, and End and EndAll stamp the end without deleting the row. Ended then
 * lists the ended sessions whose expiry is still ahead of a given time. Expiry times go in and out
 * as whole epoch seconds.
 */
#include "internal/interfaces/session_repository.h"
#include "internal/repositories/read.h"
#include "internal/repositories/repositories.h"

namespace repositories {

class sessionRepository final : public interfaces::SessionRepository {
 public:
  explicit sessionRepository(std::shared_ptr<platform::sql::Querier> db) : db_(std::move(db)) {}

  platform::Result<std::int64_t> Start(const platform::ContextPtr& ctx, std::int64_t userID,
                                       std::int64_t expires) const override {
    std::int64_t id = 0;
    auto row = db_->QueryRow(
        ctx, "INSERT INTO session (user_id, expires_at) VALUES ($1, to_timestamp($2)) RETURNING id",
        {userID, expires});
    if (auto scanned = row.Scan(id); !scanned) return std::unexpected(scanned.error());
    return id;
  }

  platform::Result<> Extend(const platform::ContextPtr& ctx, std::int64_t id,
                            std::int64_t expires) const override {
    std::int64_t kept = 0;
    // RETURNING yields a row only if an open session was updated. An unknown id and an ended
    // session both give no row, which the scan reports and notFoundForNoRows turns into the
    // caller's error; an ended session can thus not be revived.
    auto extended = db_->QueryRow(ctx,
                                  "UPDATE session SET expires_at = to_timestamp($2) WHERE id = $1 AND "
                                  "ended_at IS NULL RETURNING id",
                                  {id, expires})
                        .Scan(kept);
    if (!extended) return platform::Fail(notFoundForNoRows(std::move(extended.error())));
    return {};
  }

  platform::Result<> End(const platform::ContextPtr& ctx, std::int64_t id) const override {
    // The null check keeps the first end time when a session is ended twice; the second call
    // changes no row.
    return db_->Exec(ctx, "UPDATE session SET ended_at = now() WHERE id = $1 AND ended_at IS NULL", {id});
  }

  platform::Result<> EndAll(const platform::ContextPtr& ctx, std::string_view username) const override {
    // For an unknown username the subquery is null, and user_id = NULL matches no row, so no
    // session is touched.
    return db_->Exec(ctx,
                     "UPDATE session SET ended_at = now() WHERE ended_at IS NULL AND user_id = (SELECT id "
                     "FROM \"user\" WHERE username = $1)",
                     {username});
  }

  platform::Result<std::vector<interfaces::EndedSession>> Ended(const platform::ContextPtr& ctx,
                                                                std::int64_t after) const override {
    // The comparison is strict: a session expiring exactly at `after` is left out.
    return readAll<interfaces::EndedSession>(
        db_->Query(
            ctx,
            "SELECT id, extract(epoch FROM expires_at)::bigint FROM session WHERE ended_at IS NOT NULL "
            "AND expires_at > to_timestamp($1)",
            {after}),
        [](auto& rows, interfaces::EndedSession& s) { return rows.Scan(s.ID, s.Expires); });
  }

 private:
  std::shared_ptr<platform::sql::Querier> db_;
};

std::unique_ptr<interfaces::SessionRepository> NewSessionRepository(
    std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<sessionRepository>(std::move(db));
}

}  // namespace repositories
