/*
 * Opens PostgreSQL connections through libpq's non-blocking interface and gives them waits that a
 * deadline or a cancelled context can end. Each connection owns an eventfd beside its socket:
 * `watch` has a cancellation write to it, and `wait` polls both descriptors, so a cancel from
 * another thread wakes the poll. `connect` drives the handshake with these same pieces. Errors
 * from libpq and the server are turned into the package's own errors here.
 */
#include "platform/sql/detail/conn.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/sql/sql.h"

namespace platform::sql::detail {

namespace {

// Settings every session needs for the text forms that this package reads and
// writes (time.cpp).
constexpr std::string_view kSessionOptions = "-c TimeZone=UTC -c DateStyle=ISO,YMD -c IntervalStyle=postgres";

// "10s", "250ms": the largest unit that shows the limit exactly.
std::string formatLimit(Duration d) {
  using namespace std::chrono;
  // 1500 ms is not a whole number of seconds, so it falls through to the next unit and reads
  // "1500ms".
  if (d % seconds(1) == Duration::zero()) return std::to_string(duration_cast<seconds>(d).count()) + "s";
  if (d % milliseconds(1) == Duration::zero())
    return std::to_string(duration_cast<milliseconds>(d).count()) + "ms";
  if (d % microseconds(1) == Duration::zero())
    return std::to_string(duration_cast<microseconds>(d).count()) + "us";
  return std::to_string(d.count()) + "ns";
}

// The moment a wait of at most `limit` (<= 0: none) started now must end.
Clock::time_point deadlineAfter(Duration limit) {
  const auto now = Clock::now();
  // The comparison with the time left on the clock avoids overflow in `now + limit`. The largest
  // time point stands for no deadline, and PollTimeout tests for it.
  if (limit <= Duration::zero() || limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

// libpq ends its messages with a newline; a log line must not.
std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Replaces libpq's default processor, which prints server notices to standard error.
void ignoreNotice(void*, const char*) {}

// The session options: the connection string's own, then ours, which win.
std::string joinOptions(const std::string& connString) {
  // PostgreSQL applies repeated -c settings in order, so appending ours last makes them win. A
  // string that does not parse adds nothing here; `connect` gets the parse error from libpq
  // itself.
  std::string options;
  char* error = nullptr;
  if (PQconninfoOption* parsed = PQconninfoParse(connString.c_str(), &error)) {
    for (auto* option = parsed; option->keyword; ++option) {
      if (std::string_view(option->keyword) == "options" && option->val && *option->val) {
        options = std::string(option->val) + " ";
      }
    }
    PQconninfoFree(parsed);
  }
  if (error) PQfreemem(error);
  return options.append(kSessionOptions);
}

}  // namespace

Deadline::Deadline(Duration l, std::string_view w) : at(deadlineAfter(l)), limit(l), what(w) {}

Error Deadline::Expired() const {
  return Error(kTimeout, "sql: " + std::string(what) + " timed out after " + formatLimit(limit));
}

// The time for poll(): -1 waits without limit. Rounding up matters, since 0.4 ms left gives 1 and
// not 0, which `wait` takes as expired. A time beyond INT_MAX is cut to it, and `wait` loops to
// cover the rest.
int Deadline::PollTimeout() const {
  if (at == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

std::string connError(PGconn* pg) { return trimmed(PQerrorMessage(pg)); }

Error resultError(const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  // Errors that libpq produces itself carry no separate fields, so its whole message is used.
  if (!primary) return Error(trimmed(PQresultErrorMessage(res)));
  std::string text = std::string(severity ? severity : "ERROR") + ": " + primary + " (SQLSTATE " +
                     (state ? state : "?????") + ")";
  // The server's code for a cancelled statement gets a kind of its own, so callers can tell it
  // from other failures without reading the text.
  if (state && std::string_view(state) == "57014") return Error(kQueryCanceled, std::move(text));
  return Error(std::move(text));
}

Conn::~Conn() {
  if (pg) PQfinish(pg);
  if (wake >= 0) ::close(wake);
}

// Reading an eventfd resets its counter, so an old cancellation does not end the next wait. The
// descriptor is non-blocking, so this returns at once when nothing was written.
void Conn::drainWake() const {
  std::uint64_t count = 0;
  [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
}

Context::Registration Conn::watch(const ContextPtr& ctx) const {
  if (ctx == Context::Background()) return {};  // never cancelled; skip its shared lock
  // The callback keeps the descriptor's number, not the Conn, so the registration must end before
  // the Conn closes it.
  const int fd = wake;
  return Context::OnCancel(ctx, [fd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });
}

// Returns nothing once the socket has an event, including an error or hang-up, which the next
// libpq call then reports. A cancellation that arrives together with socket data wins. Interrupted
// polls go round again with the time left computed afresh.
std::optional<Error> Conn::wait(short events, const Deadline& deadline) const {
  if (PQsocket(pg) < 0) return Error(connError(pg));
  pollfd fds[2] = {{PQsocket(pg), events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int timeout = deadline.PollTimeout();
    if (timeout == 0) return deadline.Expired();
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string("sql: poll: ") + std::strerror(errno));
    if (n == 0) continue;  // the deadline is checked again above
    if (fds[1].revents) return canceled();
    return std::nullopt;
  }
}

// An idle session expects no data, so a readable socket means the server closed it or sent
// something unasked. The zero timeout makes this a check without waiting.
bool Conn::idleHealthy() const {
  if (PQstatus(pg) != CONNECTION_OK) return false;
  pollfd fd{PQsocket(pg), POLLIN, 0};
  int n;
  do n = ::poll(&fd, 1, 0);
  while (n < 0 && errno == EINTR);
  return n == 0;
}

platform::Result<std::unique_ptr<Conn>> connect(const std::string& connString, const ContextPtr& ctx,
                                                Duration limit) {
  const Deadline deadline(limit, "connection attempt");
  auto conn = std::make_unique<Conn>();
  conn->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (conn->wake < 0) return Fail(std::string("sql: eventfd: ") + std::strerror(errno));
  const std::string options = joinOptions(connString);
  // With the last argument of PQconnectStartParams set to 1, "dbname" is expanded as a connection
  // string, and keywords after it override its values. That is why `options` must already contain
  // the string's own options.
  const char* keywords[] = {"dbname", "options", "client_encoding", nullptr};
  const char* values[] = {connString.c_str(), options.c_str(), "UTF8", nullptr};
  conn->pg = PQconnectStartParams(keywords, values, 1);
  if (!conn->pg) return Fail("out of memory");
  if (PQstatus(conn->pg) == CONNECTION_BAD) return Fail(connError(conn->pg));
  {
    // Declared after `conn`, so on every return from this block it is destroyed before the Conn
    // and its eventfd.
    auto registration = conn->watch(ctx);
    // libpq asks callers to begin as if PQconnectPoll had just asked for writing. The socket may
    // change between polls, so `wait` fetches it anew each time.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
      if (status == PGRES_POLLING_FAILED) return Fail(connError(conn->pg));
      if (auto stop = conn->wait(status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
        return Fail(std::move(*stop));
      }
      status = PQconnectPoll(conn->pg);
    }
  }
  // Catches a cancellation that came after the last wait, which no poll would have seen.
  if (ctx->Done()) return Fail(canceled());
  PQsetNoticeProcessor(conn->pg, ignoreNotice, nullptr);
  if (PQsetnonblocking(conn->pg, 1) != 0) return Fail(connError(conn->pg));
  conn->createdAt = conn->returnedAt = Clock::now();
  return conn;
}

}  // namespace platform::sql::detail
