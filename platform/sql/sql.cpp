#include "platform/sql/sql.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/base/blocking.h"

namespace platform::sql {

const ErrorKind kNoRows{"sql.NoRows"};
const ErrorKind kTimeout{"sql.Timeout"};

Error ErrNoRows() { return Error(kNoRows, "sql: no rows in result set"); }

namespace {

using Clock = std::chrono::steady_clock;
using Duration = Pool::Duration;

constexpr std::int64_t kDefaultPrepared = 64;

constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTimestamptzOid = 1184;

// Settings every session needs for the text forms this file reads and writes.
constexpr std::string_view kSessionOptions = "-c TimeZone=UTC -c DateStyle=ISO,YMD -c IntervalStyle=postgres";

Error canceled() { return ErrCanceled(); }

Error txDone() { return Error("sql: transaction has already been committed or rolled back"); }
Error txLost() { return Error("sql: transaction aborted: its connection was dropped"); }

// "10s", "250ms": the largest unit that shows the limit exactly.
std::string formatLimit(Duration d) {
  using namespace std::chrono;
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
  if (limit <= Duration::zero() || limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

// The end of the waits of one statement, connection attempt or borrower,
// and what failed when it passes.
struct Deadline {
  Clock::time_point at;
  Duration limit;
  std::string_view what;

  Deadline(Duration l, std::string_view w) : at(deadlineAfter(l)), limit(l), what(w) {}

  Error Expired() const {
    return Error(kTimeout, "sql: " + std::string(what) + " timed out after " + formatLimit(limit));
  }

  // Milliseconds left for poll, rounded up; -1 without a limit.
  int PollTimeout() const {
    if (at == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
  }
};

// libpq ends its messages with a newline; a log line must not.
std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string connError(PGconn* pg) { return trimmed(PQerrorMessage(pg)); }

std::string resultError(const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (!primary) return trimmed(PQresultErrorMessage(res));
  return std::string(severity ? severity : "ERROR") + ": " + primary + " (SQLSTATE " +
         (state ? state : "?????") + ")";
}

void ignoreNotice(void*, const char*) {}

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
  ~Conn() {
    if (pg) PQfinish(pg);
    if (wake >= 0) ::close(wake);
  }

  void drainWake() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
  }

  // A registration that makes every wait of this connection return when the
  // context is cancelled.
  Context::Registration watch(const ContextPtr& ctx) const {
    if (ctx == Context::Background()) return {};  // never cancelled; skip its shared lock
    const int fd = wake;
    return Context::OnCancel(ctx, [fd] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });
  }

  // Waits until the socket is ready for `events`; otherwise the reason to
  // stop: the context was cancelled, the deadline passed, or poll failed.
  std::optional<Error> wait(short events, const Deadline& deadline) const {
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

  // An idle connection is expected to receive nothing: readable data means a
  // termination notice or a closed socket, and either way it is not reused.
  bool idleHealthy() const {
    if (PQstatus(pg) != CONNECTION_OK) return false;
    pollfd fd{PQsocket(pg), POLLIN, 0};
    int n;
    do n = ::poll(&fd, 1, 0);
    while (n < 0 && errno == EINTR);
    return n == 0;
  }
};

// The session options: the connection string's own, then ours, which win.
std::string joinOptions(const std::string& connString) {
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

std::string formatTime(const Time& t) {
  const auto days = std::chrono::floor<std::chrono::days>(t.instant);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(t.instant - days);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%06d+00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

// Reads digits into `out`; false when there are none or too many.
bool digits(std::string_view& s, std::size_t min, std::size_t max, int& out) {
  std::size_t n = 0;
  while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < min) return false;
  out = 0;
  std::from_chars(s.data(), s.data() + n, out);
  s.remove_prefix(n);
  return true;
}

bool literal(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// Parses PostgreSQL's ISO output of date, timestamp and timestamptz.
bool parseTime(std::string_view s, Time& out) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!digits(s, 4, 7, year) || !literal(s, '-') || !digits(s, 2, 2, month) || !literal(s, '-') ||
      !digits(s, 2, 2, day)) {
    return false;
  }
  std::chrono::microseconds fraction{0};
  std::chrono::seconds offset{0};
  if (literal(s, ' ')) {
    if (!digits(s, 2, 2, hour) || !literal(s, ':') || !digits(s, 2, 2, minute) || !literal(s, ':') ||
        !digits(s, 2, 2, second)) {
      return false;
    }
    if (literal(s, '.')) {
      const std::size_t before = s.size();
      int value;
      if (!digits(s, 1, 6, value)) return false;
      for (std::size_t n = before - s.size(); n < 6; ++n) value *= 10;
      fraction = std::chrono::microseconds(value);
    }
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      const int sign = s.front() == '-' ? -1 : 1;
      s.remove_prefix(1);
      int h, m = 0, sec = 0;
      if (!digits(s, 2, 2, h)) return false;
      if (literal(s, ':') && !digits(s, 2, 2, m)) return false;
      if (literal(s, ':') && !digits(s, 2, 2, sec)) return false;
      offset = std::chrono::seconds(sign * (h * 3600 + m * 60 + sec));
    }
  }
  if (!s.empty()) return false;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (!date.ok()) return false;
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second) + fraction;
  out = Time{Time::Instant(local - offset), offset};
  return true;
}

}  // namespace

namespace detail {

// One result of libpq, or none.
struct Result {
  PGresult* res = nullptr;

  Result() = default;
  explicit Result(PGresult* r) : res(r) {}
  Result(Result&& other) noexcept : res(std::exchange(other.res, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    std::swap(res, other.res);
    return *this;
  }
  ~Result() { PQclear(res); }
};

}  // namespace detail

struct Pool::State {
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
  void setLifetimeLocked(Duration& limit, Duration d) {
    limit = d > Duration::zero() ? d : Duration::zero();
    if (d > Duration::zero()) startCleanerLocked();
    cleanerWake.notify_all();
  }

  bool expired(const Conn& c, Clock::time_point now) const {
    if (maxLifetime > Duration::zero() && now - c.createdAt >= maxLifetime) return true;
    if (maxIdleTime > Duration::zero() && now - c.returnedAt >= maxIdleTime) return true;
    return false;
  }

  // Takes the idle connections beyond the idle limit or past their time;
  // the caller closes them once the lock is released.
  std::vector<std::unique_ptr<Conn>> trimLocked(Clock::time_point now) {
    std::vector<std::unique_ptr<Conn>> out;
    for (auto it = idle.begin(); it != idle.end();) {
      if (expired(**it, now)) {
        out.push_back(std::move(*it));
        it = idle.erase(it);
      } else {
        ++it;
      }
    }
    while (static_cast<std::int64_t>(idle.size()) > maxIdle) {
      out.push_back(std::move(idle.front()));
      idle.pop_front();
    }
    open -= static_cast<std::int64_t>(out.size());
    if (!out.empty()) freed.notify_all();
    return out;
  }

  void syncIdleLocked() {
    if (maxOpen > 0 && maxIdle > maxOpen) maxIdle = maxOpen;
  }

  void startCleanerLocked() {
    if (cleaner.joinable()) return;
    cleaner = std::thread([this] {
      std::unique_lock lock(mutex);
      while (!stopping) {
        Duration every = Duration::max();
        for (Duration d : {maxLifetime, maxIdleTime}) {
          if (d > Duration::zero()) every = std::min(every, d);
        }
        if (every == Duration::max()) {
          cleanerWake.wait(lock);  // both limits were lifted; sleep until one is set
          continue;
        }
        cleanerWake.wait_for(lock, std::max(every, Duration(std::chrono::seconds(1))));
        if (stopping) break;
        auto stale = trimLocked(Clock::now());
        lock.unlock();
        stale.clear();
        lock.lock();
      }
    });
  }

  // What bounds one statement or batch.
  struct Limits {
    Duration statement;
    std::size_t prepared;
  };
  Limits limits() const {
    std::lock_guard lock(mutex);
    return {statementTimeout, static_cast<std::size_t>(maxPrepared)};
  }

  Result<std::unique_ptr<Conn>> connect(const ContextPtr& ctx, Duration limit) const {
    const Deadline deadline(limit, "connection attempt");
    auto conn = std::make_unique<Conn>();
    conn->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (conn->wake < 0) return Fail(std::string("sql: eventfd: ") + std::strerror(errno));
    const std::string options = joinOptions(connString);
    const char* keywords[] = {"dbname", "options", "client_encoding", nullptr};
    const char* values[] = {connString.c_str(), options.c_str(), "UTF8", nullptr};
    conn->pg = PQconnectStartParams(keywords, values, 1);
    if (!conn->pg) return Fail("out of memory");
    if (PQstatus(conn->pg) == CONNECTION_BAD) return Fail(connError(conn->pg));
    {
      auto registration = conn->watch(ctx);
      PostgresPollingStatusType status = PGRES_POLLING_WRITING;
      while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED) return Fail(connError(conn->pg));
        if (auto stop = conn->wait(status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
          return Fail(std::move(*stop));
        }
        status = PQconnectPoll(conn->pg);
      }
    }
    if (ctx->Done()) return Fail(canceled());
    PQsetNoticeProcessor(conn->pg, ignoreNotice, nullptr);
    if (PQsetnonblocking(conn->pg, 1) != 0) return Fail(connError(conn->pg));
    conn->createdAt = conn->returnedAt = Clock::now();
    return conn;
  }

  // Borrows a connection: an idle one that is still good, else a new one
  // while the open limit allows, else waits for as long as `ctx` and the
  // wait timeout allow.
  Result<std::unique_ptr<Conn>> acquire(const ContextPtr& ctx) {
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
        std::unique_ptr<Conn> conn = std::move(idle.back());
        idle.pop_back();
        const bool stale = expired(*conn, now);
        lock.unlock();
        if (!stale && conn->idleHealthy()) return conn;
        conn.reset();
        lock.lock();
        --open;
        continue;
      }
      if (maxOpen <= 0 || open < maxOpen) {
        ++open;
        const Duration connectLimit = statementTimeout;
        lock.unlock();
        auto conn = connect(ctx, connectLimit);
        if (!conn) {
          lock.lock();
          --open;
          freed.notify_one();
        }
        return conn;
      }
      if (!watching) {
        lock.unlock();
        registration = Context::OnCancel(ctx, [this] {
          { std::lock_guard guard(mutex); }
          freed.notify_all();
        });
        lock.lock();
        watching = true;
        continue;
      }
      if (!deadline) {
        ++waitCount;
        deadline.emplace(waitTimeout, "wait for a connection");
      } else if (Clock::now() >= deadline->at) {
        freed.notify_one();  // as for a cancel
        return Fail(deadline->Expired());
      }
      ++waiters;
      if (deadline->at == Clock::time_point::max()) {
        freed.wait(lock);
      } else {
        freed.wait_until(lock, deadline->at);
      }
      --waiters;
    }
  }

  void release(std::unique_ptr<Conn> conn, bool broken) {
    const auto now = Clock::now();
    broken = broken || PQstatus(conn->pg) != CONNECTION_OK || PQtransactionStatus(conn->pg) != PQTRANS_IDLE;
    std::unique_lock lock(mutex);
    const bool keep = !broken && !stopping &&
                      !(maxLifetime > Duration::zero() && now - conn->createdAt >= maxLifetime) &&
                      (waiters > 0 || static_cast<std::int64_t>(idle.size()) < maxIdle);
    if (keep) {
      conn->returnedAt = now;
      idle.push_back(std::move(conn));
    } else {
      --open;
    }
    freed.notify_one();
    lock.unlock();
    conn.reset();
  }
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

namespace {

struct Params {
  std::vector<std::string> storage;
  std::vector<const char*> values;
  std::vector<Oid> types;

  explicit Params(std::span<const Arg> args) {
    storage.reserve(args.size());
    for (const Arg& arg : args) {
      const char* value = nullptr;
      Oid type = 0;
      std::visit(
          [&]<class T>(const T& v) {
            if constexpr (std::same_as<T, bool>) {
              value = v ? "t" : "f";
              type = kBoolOid;
            } else if constexpr (std::same_as<T, std::int64_t>) {
              value = storage.emplace_back(std::to_string(v)).c_str();
              type = kInt8Oid;
            } else if constexpr (std::same_as<T, std::string>) {
              value = v.c_str();
            } else if constexpr (std::same_as<T, Time>) {
              value = storage.emplace_back(formatTime(v)).c_str();
              type = kTimestamptzOid;
            } else if constexpr (std::same_as<T, NullString>) {
              if (v.Valid) value = v.String.c_str();
            }
          },
          arg.Get());
      values.push_back(value);
      types.push_back(type);
    }
  }
};

// How a connection knows a prepared statement: by its text and its
// parameters' types, which the server fixed when it prepared it. No text
// holds a NUL, so one ends it.
std::string preparedKey(std::string_view sql, const std::vector<Oid>& types) {
  std::string key(sql);
  for (const Oid type : types) key.append(1, '\0').append(std::to_string(type));
  return key;
}

}  // namespace

namespace detail {

// The traffic of one statement or batch on a borrowed connection: its
// deadline, and a registration that wakes its waits when the context is
// cancelled. A wait that fails drops the connection; a cancel also abandons
// the statement on the server. A timeout does not, as PQcancel would wait on
// a server that may not answer.
class Exchange {
 public:
  Exchange(Lease& lease, ContextPtr ctx, std::string_view what)
      : lease_(lease),
        conn_(*lease.conn),
        ctx_(std::move(ctx)),
        limits_(lease.state->limits()),
        deadline_(limits_.statement, what),
        registration_(conn_.watch(ctx_)) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    registration_ = {};
    if (ctx_->Done()) conn_.drainWake();
  }

  PGconn* pg() const { return conn_.pg; }

  // Marks the connection as lost and hands the error back.
  Error fail(Error error) {
    lease_.broken = true;
    if (error.Is(kCanceled)) {
      if (PGcancel* cancel = PQgetCancel(conn_.pg)) {
        char buffer[256];
        PQcancel(cancel, buffer, sizeof buffer);
        PQfreeCancel(cancel);
      }
    }
    return error;
  }

  // The name under which `sql` with these parameters is prepared here,
  // preparing it first when it is new and there is room; null when there is
  // none. A statement the server refuses is not kept.
  platform::Result<const char*> prepared(std::string_view sql, const Params& params) {
    std::string key = preparedKey(sql, params.types);
    if (const auto found = conn_.prepared.find(key); found != conn_.prepared.end()) {
      return found->second.c_str();
    }
    if (conn_.prepared.size() >= limits_.prepared) return nullptr;
    std::string name = "s" + std::to_string(conn_.prepared.size() + 1);
    const std::string text(sql);
    if (!PQsendPrepare(conn_.pg, name.c_str(), text.c_str(), static_cast<int>(params.types.size()),
                       params.types.data())) {
      return Fail(fail(Error(connError(conn_.pg))));
    }
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    if (auto done = collect(); !done) return std::unexpected(done.error());
    return conn_.prepared.emplace(std::move(key), std::move(name)).first->second.c_str();
  }

  // Queues the statement under its prepared `name`, or unnamed when null.
  platform::Result<> send(std::string_view sql, const Params& params, const char* name) {
    const int count = static_cast<int>(params.values.size());
    int sent;
    if (name) {
      sent = PQsendQueryPrepared(conn_.pg, name, count, params.values.data(), nullptr, nullptr, 0);
    } else {
      const std::string text(sql);
      sent = PQsendQueryParams(conn_.pg, text.c_str(), count, params.types.data(), params.values.data(),
                               nullptr, nullptr, 0);
    }
    if (!sent) return Fail(fail(Error(connError(conn_.pg))));
    return {};
  }

  // Prepares and sends one statement; `rowByRow` has its rows come one
  // result each.
  platform::Result<> start(std::string_view sql, std::span<const Arg> args, bool rowByRow) {
    const Params params(args);
    auto name = prepared(sql, params);
    if (!name) return std::unexpected(name.error());
    if (auto sent = send(sql, params, *name); !sent) return sent;
    // Should this fail, the rows come in one result, which reads the same.
    if (rowByRow) PQsetSingleRowMode(conn_.pg);
    return flush();
  }

  // Sends what is queued, reading meanwhile so that the server is never
  // stuck writing to us.
  platform::Result<> flush() {
    for (int flushed; (flushed = PQflush(conn_.pg)) != 0;) {
      if (flushed < 0) return Fail(fail(Error(connError(conn_.pg))));
      if (auto stop = conn_.wait(POLLIN | POLLOUT, deadline_)) return Fail(fail(std::move(*stop)));
      if (!PQconsumeInput(conn_.pg)) return Fail(fail(Error(connError(conn_.pg))));
    }
    return {};
  }

  // The next result, once it has arrived; none at the end of a statement's
  // results.
  platform::Result<Result> next() {
    while (PQisBusy(conn_.pg)) {
      if (auto stop = conn_.wait(POLLIN, deadline_)) return Fail(fail(std::move(*stop)));
      if (!PQconsumeInput(conn_.pg)) return Fail(fail(Error(connError(conn_.pg))));
    }
    Result result(PQgetResult(conn_.pg));
    if (!result.res) return result;
    if (const auto status = PQresultStatus(result.res);
        status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      // A copy would keep answering forever; the connection goes.
      return Fail(fail(Error("sql: COPY is not supported")));
    }
    return result;
  }

  // Reads the rest of a statement's results and yields its outcome: `first`,
  // or when that is none the first result read, unless it holds an error.
  platform::Result<Result> collect(Result first = Result()) {
    for (;;) {
      auto result = next();
      if (!result) return result;
      if (!result->res) break;
      if (!first.res) first = std::move(*result);
    }
    if (!first.res) return Fail(fail(Error(connError(conn_.pg))));
    switch (PQresultStatus(first.res)) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        return first;
      case PGRES_FATAL_ERROR:
      case PGRES_NONFATAL_ERROR:
        return Fail(Error(resultError(first.res)));
      case PGRES_PIPELINE_ABORTED:
        return Fail("sql: not run, as a statement before it in its batch failed");
      default:
        return Fail(
            fail(Error(std::string("sql: unsupported result ") + PQresStatus(PQresultStatus(first.res)))));
    }
  }

 private:
  Lease& lease_;
  Conn& conn_;
  ContextPtr ctx_;
  Pool::State::Limits limits_;
  Deadline deadline_;
  Context::Registration registration_;
};

// A query of the pool whose rows are still arriving, one result each.
struct Stream {
  std::unique_ptr<Lease> lease;
  Exchange exchange;
  bool done = false;  // every result was read, or the connection is lost

  Stream(std::unique_ptr<Lease> l, const ContextPtr& ctx)
      : lease(std::move(l)), exchange(*lease, ctx, "statement") {}

  // The next row, or the statement's last result once every row came (the
  // connection is then free), or why it failed.
  platform::Result<Result> next() {
    auto result = exchange.next();
    if (result && result->res && PQresultStatus(result->res) == PGRES_SINGLE_TUPLE) return result;
    done = true;
    if (!result) return result;
    return exchange.collect(std::move(*result));
  }
};

}  // namespace detail

namespace {

// Runs one statement on the lease's connection and reads its whole result.
platform::Result<detail::Result> run(detail::Lease& lease, const ContextPtr& ctx, std::string_view sql,
                                     std::span<const Arg> args) {
  detail::Exchange exchange(lease, ctx, "statement");
  if (auto started = exchange.start(sql, args, false); !started) return std::unexpected(started.error());
  return exchange.collect();
}

}  // namespace

// --- Rows ---------------------------------------------------------------

Rows::Rows(std::unique_ptr<detail::Result> result) : result_(std::move(result)) {}
Rows::Rows(std::unique_ptr<detail::Stream> stream, std::unique_ptr<detail::Result> first)
    : stream_(std::move(stream)), result_(std::move(first)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    Close();
    stream_ = std::move(other.stream_);
    result_ = std::move(other.result_);
    row_ = other.row_;
    closed_ = other.closed_;
    err_ = std::move(other.err_);
  }
  return *this;
}
Rows::~Rows() { Close(); }

bool Rows::Next() {
  if (closed_ || !result_) return false;
  if (++row_ < PQntuples(result_->res)) return true;
  if (stream_ && !stream_->done) {
    auto next = stream_->next();
    if (!next) {
      err_ = std::move(next.error());
    } else if (PQresultStatus(next->res) == PGRES_SINGLE_TUPLE) {
      *result_ = std::move(*next);
      row_ = 0;
      return true;
    }
  }
  Close();
  return false;
}

platform::Result<> Rows::Err() const {
  if (err_) return Fail(*err_);
  return {};
}

void Rows::Close() {
  // The rows not read are read and dropped, so that the connection can serve again.
  while (stream_ && !stream_->done) {
    if (auto next = stream_->next(); !next && !err_) err_ = std::move(next.error());
  }
  closed_ = true;
  stream_.reset();
  result_.reset();
}

platform::Result<> Rows::scanStart(std::size_t count) const {
  if (closed_ || !result_) return Fail("sql: Rows are closed");
  if (row_ < 0) return Fail("sql: Scan called without calling Next");
  const int fields = PQnfields(result_->res);
  if (static_cast<int>(count) != fields) {
    return Fail("sql: expected " + std::to_string(fields) + " destination arguments in Scan, not " +
                std::to_string(count));
  }
  return {};
}

namespace {

Error scanError(const PGresult* res, int column, std::string_view why) {
  return Error("sql: Scan error on column index " + std::to_string(column) + ", name \"" +
               PQfname(res, column) + "\": " + std::string(why));
}

std::string invalidSyntax(std::string_view text, std::string_view type) {
  return "converting \"" + std::string(text) + "\" to " + std::string(type) + ": invalid syntax";
}

// The text of one cell; NULL is an error for every target but NullString.
platform::Result<std::string_view> cell(const PGresult* res, int row, int column, std::string_view type) {
  if (PQgetisnull(res, row, column)) {
    return Fail(scanError(res, column, "converting NULL to " + std::string(type) + " is unsupported"));
  }
  return std::string_view(PQgetvalue(res, row, column),
                          static_cast<std::size_t>(PQgetlength(res, row, column)));
}

}  // namespace

platform::Result<> Rows::scanColumn(int column, std::int64_t& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "int64");
  if (!cellText) return std::unexpected(cellText.error());
  const std::string_view text = *cellText;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail(scanError(res, column, invalidSyntax(text, "int64")));
  }
  target = value;
  return {};
}

platform::Result<> Rows::scanColumn(int column, std::string& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "string");
  if (!cellText) return std::unexpected(cellText.error());
  const std::string_view text = *cellText;
  target.assign(text);
  return {};
}

platform::Result<> Rows::scanColumn(int column, bool& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "bool");
  if (!cellText) return std::unexpected(cellText.error());
  const std::string_view text = *cellText;
  if (text != "t" && text != "f") {
    return Fail(scanError(res, column, invalidSyntax(text, "bool")));
  }
  target = text == "t";
  return {};
}

platform::Result<> Rows::scanColumn(int column, Time& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "time");
  if (!cellText) return std::unexpected(cellText.error());
  const std::string_view text = *cellText;
  Time value;
  if (!parseTime(text, value)) {
    return Fail(scanError(res, column, invalidSyntax(text, "time")));
  }
  target = value;
  return {};
}

platform::Result<> Rows::scanColumn(int column, NullString& target) const {
  const PGresult* res = result_->res;
  if (PQgetisnull(res, row_, column)) {
    target = NullString{};
  } else {
    target = NullString{
        std::string(PQgetvalue(res, row_, column), static_cast<std::size_t>(PQgetlength(res, row_, column))),
        true};
  }
  return {};
}

// --- Pool ---------------------------------------------------------------

Pool::Pool(std::string connString) : state_(std::make_unique<State>()) {
  state_->connString = std::move(connString);
}

Pool::~Pool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cleanerWake.notify_all();
  if (state_->cleaner.joinable()) state_->cleaner.join();
}

platform::Result<std::shared_ptr<Pool>> Pool::Open(std::string connString) {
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
  auto first = stream->next();
  if (!first) return std::unexpected(first.error());
  auto result = std::make_unique<detail::Result>(std::move(*first));
  // Without rows the connection is free at once.
  if (stream->done) return Rows(std::move(result));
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
  if (auto begun = run(**lease, ctx, "BEGIN", {}); !begun) return std::unexpected(begun.error());
  return Tx(std::move(*lease));
}

// --- Tx -----------------------------------------------------------------

Tx::Tx(std::unique_ptr<detail::Lease> lease) : lease_(std::move(lease)) {}
Tx::Tx(Tx&&) noexcept = default;

Tx::~Tx() {
  if (lease_) {
    [[maybe_unused]] auto rolledBack = Rollback();
  }
}

platform::Result<> Tx::usable(const ContextPtr& ctx) const {
  if (!lease_) return Fail(txDone());
  if (lease_->broken) return Fail(txLost());
  if (ctx->Done()) return Fail(canceled());
  return {};
}

platform::Result<Rows> Tx::query(const ContextPtr& ctx, std::string_view sql, std::span<const Arg> args) {
  if (auto ok = usable(ctx); !ok) return std::unexpected(ok.error());
  auto result = run(*lease_, ctx, sql, args);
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
  if (ctx->Done()) {
    [[maybe_unused]] auto rolledBack = Rollback();
    return Fail(canceled());
  }
  return finish(ctx, "COMMIT");
}

platform::Result<> Tx::Rollback() {
  if (!lease_) return Fail(txDone());
  return finish(Context::Background(), "ROLLBACK");
}

platform::Result<> Tx::finish(const ContextPtr& ctx, std::string_view sql) {
  const std::unique_ptr<detail::Lease> lease = std::move(lease_);  // handed back however this ends
  if (lease->broken) return Fail(txLost());
  if (auto done = run(*lease, ctx, sql, {}); !done) return std::unexpected(done.error());
  return {};
}

// --- Querier ------------------------------------------------------------

platform::Result<Rows> Querier::Query(const ContextPtr& ctx, std::string_view sql,
                                      std::initializer_list<Arg> args) {
  return query(ctx ? ctx : Context::Background(), sql, std::span(args.begin(), args.size()));
}
platform::Result<Rows> Querier::Query(const ContextPtr& ctx, std::string_view sql,
                                      const std::vector<Arg>& args) {
  return query(ctx ? ctx : Context::Background(), sql, args);
}
Row Querier::QueryRow(const ContextPtr& ctx, std::string_view sql, std::initializer_list<Arg> args) {
  return Row(Query(ctx, sql, args));
}
Row Querier::QueryRow(const ContextPtr& ctx, std::string_view sql, const std::vector<Arg>& args) {
  return Row(Query(ctx, sql, args));
}
// The rows go at once, and with them a pooled connection.
platform::Result<> Querier::Exec(const ContextPtr& ctx, std::string_view sql,
                                 std::initializer_list<Arg> args) {
  if (auto rows = Query(ctx, sql, args); !rows) return std::unexpected(rows.error());
  return {};
}
platform::Result<> Querier::Exec(const ContextPtr& ctx, std::string_view sql, const std::vector<Arg>& args) {
  if (auto rows = Query(ctx, sql, args); !rows) return std::unexpected(rows.error());
  return {};
}

platform::Result<std::vector<Rows>> Querier::QueryBatch(const ContextPtr& ctx,
                                                        std::span<const Statement> statements) {
  if (statements.empty()) return std::vector<Rows>();
  return batch(ctx ? ctx : Context::Background(), statements);
}

// Pipeline mode: every statement goes out together between two sync points,
// and the results come back in order.
platform::Result<std::vector<Rows>> Querier::runBatch(detail::Lease& lease, const ContextPtr& ctx,
                                                      std::span<const Statement> statements) {
  detail::Exchange exchange(lease, ctx, "batch");
  PGconn* pg = exchange.pg();
  const auto syncPoint = [&]() -> platform::Result<> {
    auto sync = exchange.next();
    if (!sync) return std::unexpected(sync.error());
    if (!sync->res || PQresultStatus(sync->res) != PGRES_PIPELINE_SYNC) {
      return Fail(exchange.fail(Error("sql: a batch's results are out of step")));
    }
    return {};
  };
  std::vector<Params> params;
  std::vector<const char*> names;
  params.reserve(statements.size());
  names.reserve(statements.size());
  for (const Statement& statement : statements) {
    auto name = exchange.prepared(statement.SQL, params.emplace_back(statement.Args));
    if (!name) return std::unexpected(name.error());
    names.push_back(*name);
  }
  // The first sync point ends the single-row mode of the connection's last
  // query, which libpq would otherwise apply to the first statement.
  if (!PQenterPipelineMode(pg) || !PQpipelineSync(pg)) return Fail(exchange.fail(Error(connError(pg))));
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (auto sent = exchange.send(statements[i].SQL, params[i], names[i]); !sent) {
      return std::unexpected(sent.error());
    }
  }
  if (!PQpipelineSync(pg)) return Fail(exchange.fail(Error(connError(pg))));
  if (auto flushed = exchange.flush(); !flushed) return std::unexpected(flushed.error());
  if (auto synced = syncPoint(); !synced) return std::unexpected(synced.error());

  std::vector<Rows> rows;
  rows.reserve(statements.size());
  std::optional<Error> failed;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    auto result = exchange.collect();
    if (!result && lease.broken) return std::unexpected(result.error());
    if (!result) {
      if (!failed) failed = std::move(result.error());
    } else {
      rows.push_back(Rows(std::make_unique<detail::Result>(std::move(*result))));
    }
  }
  if (auto synced = syncPoint(); !synced) return std::unexpected(synced.error());
  if (!PQexitPipelineMode(pg)) return Fail(exchange.fail(Error(connError(pg))));
  if (failed) return Fail(std::move(*failed));
  return rows;
}

}  // namespace platform::sql
