#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/context.h"
#include "platform/base/error.h"

// One server connection, the deadlines of its waits, and libpq's errors as
// this package words them.
namespace platform::sql::detail {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

inline Error canceled() { return ErrCanceled(); }

// The end of the waits of one statement, connection attempt or borrower,
// and what failed when it passes.
struct Deadline {
  Clock::time_point at;
  Duration limit;
  std::string_view what;

  Deadline(Duration l, std::string_view w);

  Error Expired() const;
  // Milliseconds left for poll, rounded up; -1 without a limit.
  int PollTimeout() const;
};

std::string connError(PGconn* pg);
// The error of a failed result, of kind kQueryCanceled when the server cancelled it.
Error resultError(const PGresult* res);

// One server connection and the descriptor that wakes its waits on cancel.
struct Conn {
  PGconn* pg = nullptr;
  int wake = -1;
  Clock::time_point createdAt{};
  Clock::time_point returnedAt{};
  // The names of the statements prepared here, by preparedKey.
  std::unordered_map<std::string, std::string> prepared;

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  void drainWake() const;
  // A registration that makes every wait of this connection return when the
  // context is cancelled.
  Context::Registration watch(const ContextPtr& ctx) const;
  // Waits until the socket is ready for `events`; otherwise the reason to
  // stop: the context was cancelled, the deadline passed, or poll failed.
  std::optional<Error> wait(short events, const Deadline& deadline) const;
  // An idle connection is expected to receive nothing: readable data means a
  // termination notice or a closed socket, and either way it is not reused.
  bool idleHealthy() const;
};

// Opens a connection with the session settings this package reads and
// writes by, within `limit` (<= 0: none) and while `ctx` lasts.
platform::Result<std::unique_ptr<Conn>> connect(const std::string& connString, const ContextPtr& ctx,
                                                Duration limit);

}  // namespace platform::sql::detail
