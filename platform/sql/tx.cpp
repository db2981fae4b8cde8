/*
 * Runs statements inside one transaction and ends it at most once. The Tx owns its connection
 * lease through lease_, and a null lease_ means that the transaction is over or was moved to
 * another Tx. Queries and batches borrow the lease once usable agrees, while Commit and Rollback
 * give it up through finish.
 */
#include "platform/sql/detail/exchange.h"
#include "platform/sql/sql.h"

namespace platform::sql {

namespace {

Error txDone() { return Error("sql: transaction has already been committed or rolled back"); }
Error txLost() { return Error("sql: transaction aborted: its connection was dropped"); }

}  // namespace

Tx::Tx(std::unique_ptr<detail::Lease> lease) : lease_(std::move(lease)) {}
Tx::Tx(Tx&&) noexcept = default;

// A transaction still open here is rolled back; a destructor cannot report the result, so it is
// dropped.
Tx::~Tx() {
  if (lease_) {
    [[maybe_unused]] auto rolledBack = Rollback();
  }
}

platform::Result<> Tx::usable(const ContextPtr& ctx) const {
  // Comes first because the next check dereferences lease_.
  if (!lease_) return Fail(txDone());
  if (lease_->broken) return Fail(txLost());
  if (ctx->Done()) return Fail(detail::canceled());
  return {};
}

platform::Result<Rows> Tx::query(const ContextPtr& ctx, std::string_view sql, std::span<const Arg> args) {
  if (auto ok = usable(ctx); !ok) return std::unexpected(ok.error());
  auto result = detail::run(*lease_, ctx, sql, args);
  if (!result) return std::unexpected(result.error());
  return Rows(std::make_unique<detail::Result>(std::move(*result)));
}

platform::Result<std::vector<Rows>> Tx::batch(const ContextPtr& ctx, std::span<const Statement> statements) {
  if (auto ok = usable(ctx); !ok) return std::unexpected(ok.error());
  return runBatch(*lease_, ctx, statements);
}

platform::Result<> Tx::Commit(const ContextPtr& given) {
  const ContextPtr ctx = given ? given : Context::Background();
  if (!lease_) return Fail(txDone());
  // PostgreSQL answers COMMIT of a failed transaction by rolling it back,
  // without an error; the caller must learn that nothing was stored.
  if (!lease_->broken && PQtransactionStatus(lease_->conn->pg) == PQTRANS_INERROR) {
    [[maybe_unused]] auto rolledBack = Rollback();
    return Fail("sql: transaction rolled back: a statement in it failed");
  }
  // Cancellation is checked before COMMIT is sent, and ends the transaction instead of leaving it
  // open.
  if (ctx->Done()) {
    [[maybe_unused]] auto rolledBack = Rollback();
    return Fail(detail::canceled());
  }
  return finish(ctx, "COMMIT");
}

platform::Result<> Tx::Rollback() {
  if (!lease_) return Fail(txDone());
  // Uses the background context so that a caller's canceled one cannot stop the rollback.
  return finish(Context::Background(), "ROLLBACK");
}

platform::Result<> Tx::finish(const ContextPtr& ctx, std::string_view sql) {
  // With lease_ emptied before the statement runs, a failed COMMIT cannot be retried: later calls
  // get txDone and the destructor does nothing.
  const std::unique_ptr<detail::Lease> lease = std::move(lease_);  // handed back however this ends
  if (lease->broken) return Fail(txLost());
  if (auto done = detail::run(*lease, ctx, sql, {}); !done) return std::unexpected(done.error());
  return {};
}

}  // namespace platform::sql
