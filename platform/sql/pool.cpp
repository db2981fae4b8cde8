/*
 * Lends connections to borrowers and takes them back. acquire() reuses an idle connection, opens a
 * new one while the limit allows, or waits on `freed`; release() puts the connection back or
 * closes it, and wakes a waiter. The mutex guards the idle list, the counters and the limits, and
 * is let go while connecting or checking a connection's health. `open` counts idle and lent
 * connections as well as those still being opened. A cleaner thread, started when a lifetime limit
 * is first set, drops expired idle connections until the pool's destructor stops it.
 */
#include "platform/sql/detail/pool.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/base/blocking.h"
#include "platform/sql/detail/exchange.h"

namespace platform::sql {

using detail::canceled;
using detail::Clock;
using detail::Conn;
using detail::Deadline;

// The caller holds the mutex. `limit` is one of the pool's own limits and is set before the
// cleaner is woken, so that the cleaner works out its next sleep from the new value. Zero means no
// limit.
void Pool::State::setLifetimeLocked(Duration& limit, Duration d) {
  limit = d > Duration::zero() ? d : Duration::zero();
  if (d > Duration::zero()) startCleanerLocked();
  cleanerWake.notify_all();
}

// Idle time counts from the last return, so the second test makes sense just for connections in
// the idle list.
bool Pool::State::expired(const Conn& c, Clock::time_point now) const {
  if (maxLifetime > Duration::zero() && now - c.createdAt >= maxLifetime) return true;
  if (maxIdleTime > Duration::zero() && now - c.returnedAt >= maxIdleTime) return true;
  return false;
}

// The caller holds the mutex and gets the removed connections to destroy, so that it can close
// them after unlocking.
std::vector<std::unique_ptr<Conn>> Pool::State::trimLocked(Clock::time_point now) {
  std::vector<std::unique_ptr<Conn>> out;
  for (auto it = idle.begin(); it != idle.end();) {
    if (expired(**it, now)) {
      out.push_back(std::move(*it));
      it = idle.erase(it);
    } else {
      ++it;
    }
  }
  // The front has been idle longest, as release() adds at the back. With maxIdle 2 and five idle,
  // the first three go.
  while (static_cast<std::int64_t>(idle.size()) > maxIdle) {
    out.push_back(std::move(idle.front()));
    idle.pop_front();
  }
  open -= static_cast<std::int64_t>(out.size());
  // Fewer open connections may leave room under maxOpen for borrowers that wait.
  if (!out.empty()) freed.notify_all();
  return out;
}

void Pool::State::syncIdleLocked() {
  // A maxOpen of 0 means unlimited and caps nothing. Lowering maxOpen to 5 takes a maxIdle of 10
  // down to 5, and raising it again does not bring the 10 back.
  if (maxOpen > 0 && maxIdle > maxOpen) maxIdle = maxOpen;
}

void Pool::State::startCleanerLocked() {
  // Called under the mutex, so two setters cannot both start a thread.
  if (cleaner.joinable()) return;
  cleaner = std::thread([this] {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // The shortest limit that is set decides the sleep; max() stands for none set.
      Duration every = Duration::max();
      for (Duration d : {maxLifetime, maxIdleTime}) {
        if (d > Duration::zero()) every = std::min(every, d);
      }
      if (every == Duration::max()) {
        cleanerWake.wait(lock);  // both limits were lifted; sleep until one is set
        continue;
      }
      // At least a second passes between timed rounds, so a limit of 100 ms does not keep the
      // thread busy. A changed limit wakes it sooner.
      cleanerWake.wait_for(lock, std::max(every, Duration(std::chrono::seconds(1))));
      if (stopping) break;
      auto stale = trimLocked(Clock::now());
      // Closing a connection may touch the network, so borrowers are not held up meanwhile.
      lock.unlock();
      stale.clear();
      lock.lock();
    }
  });
}

Pool::State::Limits Pool::State::limits() const {
  std::lock_guard lock(mutex);
  return {statementTimeout, static_cast<std::size_t>(maxPrepared)};
}

Result<std::unique_ptr<Conn>> Pool::State::acquire(const ContextPtr& ctx) {
  if (!AboutToBlock()) return Fail(ErrBusy());
  Context::Registration registration;  // outlives the lock below
  std::unique_lock lock(mutex);
  bool watching = false;
  std::optional<Deadline> deadline;  // set once this borrower waits
  for (;;) {
    if (ctx->Done()) {
      freed.notify_one();  // pass on a wake-up this borrower may have taken
      return Fail(canceled());
    }
    const auto now = Clock::now();
    if (!idle.empty()) {
      // The latest returned connection is taken first, which lets surplus ones at the front grow
      // old and expire.
      std::unique_ptr<Conn> conn = std::move(idle.back());
      idle.pop_back();
      // Worked out under the mutex because it reads the limits; the health check after it runs
      // unlocked.
      const bool stale = expired(*conn, now);
      lock.unlock();
      if (!stale && conn->idleHealthy()) return conn;
      conn.reset();
      lock.lock();
      // Lowered once the connection is gone; the next round looks for another idle one or opens a
      // replacement.
      --open;
      continue;
    }
    if (maxOpen <= 0 || open < maxOpen) {
      // The slot is claimed before unlocking, so that borrowers connecting at the same time cannot
      // exceed maxOpen together. A failed connect gives it back and wakes one waiter to use it.
      ++open;
      const Duration connectLimit = statementTimeout;
      lock.unlock();
      auto conn = detail::connect(connString, ctx, connectLimit);
      if (!conn) {
        lock.lock();
        --open;
        freed.notify_one();
      }
      return conn;
    }
    if (!watching) {
      lock.unlock();
      // Registered without the mutex, as the callback locks it. The empty locked block makes a
      // cancel wait until this borrower either sleeps on `freed` or has yet to check Done(), so
      // the wake-up cannot fall between the check and the wait. The state may have changed while
      // unlocked, so the loop starts over.
      registration = Context::OnCancel(ctx, [this] {
        { std::lock_guard guard(mutex); }
        freed.notify_all();
      });
      lock.lock();
      watching = true;
      continue;
    }
    // Set on the first wait alone: a borrower counts once in waitCount, and wake-ups that bring no
    // connection do not extend its time. A connection that is free at the deadline is still taken,
    // as the checks above come first.
    if (!deadline) {
      ++waitCount;
      deadline.emplace(waitTimeout, "wait for a connection");
    } else if (Clock::now() >= deadline->at) {
      freed.notify_one();  // as for a cancel
      return Fail(deadline->Expired());
    }
    // release() reads this to keep a connection for a waiter even when the idle list is full.
    ++waiters;
    if (deadline->at == Clock::time_point::max()) {
      freed.wait(lock);
    } else {
      freed.wait_until(lock, deadline->at);
    }
    --waiters;
  }
}

void Pool::State::release(std::unique_ptr<Conn> conn, bool broken) {
  const auto now = Clock::now();
  // A connection left inside a transaction, open or failed, must not reach the next borrower.
  broken = broken || PQstatus(conn->pg) != CONNECTION_OK || PQtransactionStatus(conn->pg) != PQTRANS_IDLE;
  std::unique_lock lock(mutex);
  // Idle time is not tested, as it starts now. With maxIdle 0 a connection is still kept while
  // someone waits for it.
  const bool keep = !broken && !stopping &&
                    !(maxLifetime > Duration::zero() && now - conn->createdAt >= maxLifetime) &&
                    (waiters > 0 || static_cast<std::int64_t>(idle.size()) < maxIdle);
  if (keep) {
    conn->returnedAt = now;
    idle.push_back(std::move(conn));
  } else {
    --open;
  }
  // Useful in both cases: the waiter finds either an idle connection or a free slot.
  freed.notify_one();
  lock.unlock();
  // Closes a connection that was not kept, outside the mutex; a kept one was moved away and this
  // does nothing.
  conn.reset();
}

// --- Pool ---------------------------------------------------------------

Pool::Pool(std::string connString) : state_(std::make_unique<State>()) {
  state_->connString = std::move(connString);
}

Pool::~Pool() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex, so that the cleaner cannot miss it between testing the flag and going
    // to sleep.
    state_->stopping = true;
  }
  state_->cleanerWake.notify_all();
  if (state_->cleaner.joinable()) state_->cleaner.join();
}

platform::Result<std::shared_ptr<Pool>> Pool::Open(std::string connString) {
  // Connects to nothing yet, so a bad connection string shows at the first borrow. The shared_ptr
  // is required by shared_from_this() in borrow().
  return std::shared_ptr<Pool>(new Pool(std::move(connString)));
}

void Pool::SetMaxOpenConns(std::int64_t n) {
  State& s = *state_;
  s.reconfigure([&] {
    s.maxOpen = n > 0 ? n : 0;
    s.syncIdleLocked();
    s.freed.notify_all();  // a raised limit lets waiters open connections
  });
}

void Pool::SetMaxIdleConns(std::int64_t n) {
  State& s = *state_;
  s.reconfigure([&] {
    s.maxIdle = n > 0 ? n : 0;
    s.syncIdleLocked();
  });
}

void Pool::SetConnMaxLifetime(Duration d) {
  State& s = *state_;
  s.reconfigure([&] { s.setLifetimeLocked(s.maxLifetime, d); });
}

void Pool::SetConnMaxIdleTime(Duration d) {
  State& s = *state_;
  s.reconfigure([&] { s.setLifetimeLocked(s.maxIdleTime, d); });
}

void Pool::SetStatementTimeout(Duration d) {
  std::lock_guard lock(state_->mutex);
  state_->statementTimeout = std::max(d, Duration::zero());
}

void Pool::SetWaitTimeout(Duration d) {
  std::lock_guard lock(state_->mutex);
  state_->waitTimeout = std::max(d, Duration::zero());
}

void Pool::SetMaxPreparedStatements(std::int64_t n) {
  std::lock_guard lock(state_->mutex);
  state_->maxPrepared = std::max<std::int64_t>(n, 0);
}

Stats Pool::GetStats() const {
  std::lock_guard lock(state_->mutex);
  const auto idle = static_cast<std::int64_t>(state_->idle.size());
  // InUse includes connections still being opened, since acquire() counts them first: 5 open with
  // 2 idle gives 3.
  return Stats{.MaxOpenConnections = state_->maxOpen,
               .MaxIdleConnections = state_->maxIdle,
               .MaxLifetime = state_->maxLifetime,
               .MaxIdleTime = state_->maxIdleTime,
               .StatementTimeout = state_->statementTimeout,
               .WaitTimeout = state_->waitTimeout,
               .MaxPreparedStatements = state_->maxPrepared,
               .OpenConnections = state_->open,
               .InUse = state_->open - idle,
               .Idle = idle,
               .WaitCount = state_->waitCount};
}

// Sends no statement of its own; success means that acquire() found or opened a connection.
platform::Result<> Pool::Ping(const ContextPtr& ctx) {
  auto conn = state_->acquire(ctx ? ctx : Context::Background());
  if (!conn) return std::unexpected(conn.error());
  state_->release(std::move(*conn), false);
  return {};
}

platform::Result<std::unique_ptr<detail::Lease>> Pool::borrow(const ContextPtr& ctx) {
  auto conn = state_->acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  return std::make_unique<detail::Lease>(shared_from_this(), state_.get(), std::move(*conn));
}

platform::Result<Rows> Pool::query(const ContextPtr& ctx, std::string_view sql, std::span<const Arg> args) {
  auto lease = borrow(ctx);
  if (!lease) return std::unexpected(lease.error());
  auto stream = std::make_unique<detail::Stream>(std::move(*lease), ctx);
  if (auto started = stream->exchange.start(sql, args, true); !started) {
    return std::unexpected(started.error());
  }
  // Fetching the first result here makes a failing statement an error of the query itself and not
  // of the first Next().
  auto first = stream->next();
  if (!first) return std::unexpected(first.error());
  auto result = std::make_unique<detail::Result>(std::move(*first));
  // Without rows the connection is free at once.
  if (stream->done) return Rows(std::move(result));
  // The stream holds the lease, so the connection stays lent while rows remain to be read.
  return Rows(std::move(stream), std::move(result));
}

platform::Result<std::vector<Rows>> Pool::batch(const ContextPtr& ctx,
                                                std::span<const Statement> statements) {
  auto lease = borrow(ctx);
  if (!lease) return std::unexpected(lease.error());
  return runBatch(**lease, ctx, statements);
}

platform::Result<Tx> Pool::Begin(const ContextPtr& given) {
  const ContextPtr ctx = given ? given : Context::Background();
  auto lease = borrow(ctx);
  if (!lease) return std::unexpected(lease.error());
  if (auto begun = detail::run(**lease, ctx, "BEGIN", {}); !begun) return std::unexpected(begun.error());
  // The transaction keeps the lease, because its statements must run on the connection that got
  // the BEGIN.
  return Tx(std::move(*lease));
}

}  // namespace platform::sql
