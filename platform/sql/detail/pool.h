#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sql/detail/conn.h"
#include "platform/sql/sql.h"

namespace platform::sql {

struct Pool::State {
  using Clock = detail::Clock;
  using Conn = detail::Conn;

  static constexpr std::int64_t kDefaultPrepared = 64;

  std::string connString;

  mutable std::mutex mutex;
  std::condition_variable freed;  // a connection came back, or a slot opened
  std::deque<std::unique_ptr<Conn>> idle;
  std::int64_t open = 0;
  std::int64_t maxOpen = 0;
  std::int64_t maxIdle = 2;
  Duration maxLifetime{0};
  Duration maxIdleTime{0};
  Duration statementTimeout{0};
  Duration waitTimeout{0};
  std::int64_t maxPrepared = kDefaultPrepared;
  std::int64_t waiters = 0;
  std::int64_t waitCount = 0;

  std::thread cleaner;
  std::condition_variable cleanerWake;
  bool stopping = false;

  // Changes the limits with `change` under the lock, then closes what they
  // now leave out, once the lock is released.
  template <typename Change>
  void reconfigure(Change change) {
    std::unique_lock lock(mutex);
    change();
    auto stale = trimLocked(Clock::now());
    lock.unlock();
  }

  // A lifetime limit needs the cleaner, which learns of the change at once.
  void setLifetimeLocked(Duration& limit, Duration d);
  bool expired(const Conn& c, Clock::time_point now) const;
  // Takes the idle connections beyond the idle limit or past their time;
  // the caller closes them once the lock is released.
  std::vector<std::unique_ptr<Conn>> trimLocked(Clock::time_point now);
  void syncIdleLocked();
  void startCleanerLocked();

  // What bounds one statement or batch.
  struct Limits {
    Duration statement;
    std::size_t prepared;
  };
  Limits limits() const;

  // Borrows a connection: an idle one that is still good, else a new one
  // while the open limit allows, else waits for as long as `ctx` and the
  // wait timeout allow.
  Result<std::unique_ptr<Conn>> acquire(const ContextPtr& ctx);
  void release(std::unique_ptr<Conn> conn, bool broken);
};

namespace detail {

// A borrowed connection; hands it back when destroyed.
struct Lease {
  std::shared_ptr<Pool> pool;  // keeps the state alive while borrowed
  Pool::State* state;
  std::unique_ptr<Conn> conn;
  bool broken = false;

  Lease(std::shared_ptr<Pool> p, Pool::State* s, std::unique_ptr<Conn> c)
      : pool(std::move(p)), state(s), conn(std::move(c)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (conn) state->release(std::move(conn), broken);
  }
};

}  // namespace detail

}  // namespace platform::sql
