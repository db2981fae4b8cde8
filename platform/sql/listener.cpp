/*
 * Keeps one PostgreSQL connection listening on a channel and passes its notifications to
 * callbacks. Start() connects and sends LISTEN on the caller's thread, then hands the connection
 * to a new thread that runs State::run(). That loop waits on the socket, delivers what arrived and
 * reconnects after a loss. The eventfd `stop` is polled along with the socket and during the
 * pauses, so the destructor can interrupt a wait by writing to it. The destructor then joins the
 * thread before the state goes, which is why the connection needs no lock.
 */
#include "platform/sql/listener.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/base/thread.h"

namespace platform::sql {

namespace {

using Clock = std::chrono::steady_clock;

// The first line of a libpq message: what a log line can hold.
std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  // Without a newline find() gives npos, and min() keeps the whole text; "abc\n" is cut to 3
  // characters.
  text.resize(std::min(text.find('\n'), text.size()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// libpq's default processor prints notices to stderr; this one drops them.
void ignoreNotice(void*, const char*) {}

}  // namespace

struct Listener::State {
  Config config;
  PGconn* pg = nullptr;
  int stop = -1;  // an eventfd: readable once the listener goes

  // The thread must have been joined by now: it uses both the connection and the eventfd released
  // here.
  ~State() {
    close();
    if (stop >= 0) ::close(stop);
  }

  void close() {
    if (pg) PQfinish(pg);
    pg = nullptr;
  }

  // A zero timeout makes this a check that does not block. Nothing reads the eventfd, so once
  // written it stays readable for each later poll.
  bool stopping() const {
    pollfd fd{stop, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }

  // Waits for the socket to be ready for `events` until `deadline`; the
  // reason to give up otherwise.
  std::optional<Error> wait(short events, Clock::time_point deadline) const {
    // The socket is asked for on each call, because libpq may switch to another one while it is
    // connecting.
    pollfd fds[2] = {{PQsocket(pg), events, 0}, {stop, POLLIN, 0}};
    if (fds[0].fd < 0) return Error(trimmed(PQerrorMessage(pg)));
    for (;;) {
      int timeout = -1;
      if (deadline != Clock::time_point::max()) {
        // Rounded up, so that 0.4 ms left becomes a 1 ms poll and not a timeout that comes early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Error("sql: listener: timed out");
        timeout = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
      }
      const int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error(std::string("sql: poll: ") + std::strerror(errno));
      // Looked at before the socket, so that a stop wins when both are ready.
      if (fds[1].revents != 0) return Error("sql: listener: stopped");
      // Zero means the poll ran out of time; the loop then measures the deadline again, which also
      // covers waits longer than INT_MAX milliseconds.
      if (n > 0) return std::nullopt;
    }
  }

  // A fresh connection that listens on the channel.
  Result<> connect() {
    close();
    // One deadline spans the handshake and the LISTEN exchange together.
    const Clock::time_point deadline = Clock::now() + config.connectTimeout;
    // Later keywords override what the connection string says.
    const char* keywords[] = {"dbname",          "application_name",    "client_encoding",  "keepalives",
                              "keepalives_idle", "keepalives_interval", "keepalives_count", nullptr};
    const char* values[] = {
        config.connString.c_str(), config.applicationName.c_str(), "UTF8", "1", "30", "10", "3", nullptr};
    // The last argument makes libpq expand "dbname" as a full connection string.
    pg = PQconnectStartParams(keywords, values, 1);
    if (!pg) return Fail("out of memory");
    if (PQstatus(pg) == CONNECTION_BAD) return Fail(trimmed(PQerrorMessage(pg)));
    // libpq asks for the first wait to be for writing, as if PQconnectPoll had just said so; hence
    // the wait comes before the first poll call.
    for (PostgresPollingStatusType status = PGRES_POLLING_WRITING; status != PGRES_POLLING_OK;
         status = PQconnectPoll(pg)) {
      if (status == PGRES_POLLING_FAILED) return Fail(trimmed(PQerrorMessage(pg)));
      if (auto stopped = wait(status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
        return Fail(std::move(*stopped));
      }
    }
    PQsetNoticeProcessor(pg, ignoreNotice, nullptr);
    if (PQsetnonblocking(pg, 1) != 0) return Fail(trimmed(PQerrorMessage(pg)));
    // Quoting keeps case and spaces: Mixed Case channel is sent as "Mixed Case channel" in double
    // quotes, where a bare name would be folded to lower case or fail to parse.
    char* channel = PQescapeIdentifier(pg, config.channel.data(), config.channel.size());
    if (!channel) return Fail(trimmed(PQerrorMessage(pg)));
    const std::string listen = std::string("LISTEN ") + channel;
    PQfreemem(channel);
    if (!PQsendQuery(pg, listen.c_str())) return Fail(trimmed(PQerrorMessage(pg)));
    // In nonblocking mode PQsendQuery may leave part of the query in the buffer; 1 means there is
    // more to send.
    while (PQflush(pg) > 0) {
      if (auto stopped = wait(POLLOUT, deadline)) return Fail(std::move(*stopped));
    }
    std::optional<Error> failure;
    // Results are read until null, which is when libpq counts the command as finished. The
    // PQisBusy loop ensures that PQgetResult does not block, where a stop could not reach it.
    for (;;) {
      while (PQisBusy(pg)) {
        if (auto stopped = wait(POLLIN, deadline)) return Fail(std::move(*stopped));
        if (!PQconsumeInput(pg)) return Fail(trimmed(PQerrorMessage(pg)));
      }
      PGresult* res = PQgetResult(pg);
      if (!res) break;
      if (PQresultStatus(res) != PGRES_COMMAND_OK && !failure)
        failure = Error(trimmed(PQresultErrorMessage(res)));
      PQclear(res);
    }
    if (failure) return Fail(std::move(*failure));
    return {};
  }

  // Hands every notification that came to the callback.
  void deliver() {
    // libpq passes ownership of each notification to the caller. The payload points into it, so a
    // callback that needs the text later must copy it.
    while (PGnotify* notify = PQnotifies(pg)) {
      if (config.onNotify && config.channel == notify->relname) config.onNotify(notify->extra);
      PQfreemem(notify);
    }
  }

  void tell(const std::string& text) const {
    if (config.log) config.log(text);
  }

  // Until the listener goes: takes notifications; when the connection is
  // lost, opens it again with growing pauses.
  void run() {
    // What came with the answer to LISTEN is already read.
    deliver();
    for (;;) {
      // A failed wait leaves the next read to find out what broke.
      if (wait(POLLIN, Clock::time_point::max()) && stopping()) return;
      if (PQconsumeInput(pg) && PQstatus(pg) == CONNECTION_OK) {
        deliver();
        continue;
      }
      const std::string name = "listener on " + config.channel;
      // The error text belongs to the connection, so it is read before reconnect() closes it.
      tell(name + ": connection lost: " + trimmed(PQerrorMessage(pg)) + "; connecting again");
      if (!reconnect()) return;
      tell(name + ": listening again");
      // Called before deliver(), so that the owner hears of the gap before it gets notifications
      // from the new connection.
      if (config.onReconnect) config.onReconnect();
      deliver();
    }
  }

  // False when the listener goes first.
  bool reconnect() {
    // The first attempt waits too. With the default limits the pauses are 100, 200, 400, 800,
    // 1600, 3200 and then 5000 ms.
    auto pause = config.minBackoff;
    for (;;) {
      close();
      pollfd fd{stop, POLLIN, 0};
      int n;
      do n = ::poll(&fd, 1, static_cast<int>(pause.count()));
      while (n < 0 && errno == EINTR);
      if (n > 0) return false;
      if (connect()) return true;
      // connect() also fails when the listener is stopped, so that case is told apart here before
      // another pause.
      if (stopping()) return false;
      pause = std::min(pause * 2, config.maxBackoff);
    }
  }

  std::thread thread;
};

Result<std::unique_ptr<Listener>> Listener::Start(Config config) {
  auto state = std::make_unique<State>();
  state->config = std::move(config);
  state->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop < 0) return Fail(std::string("sql: eventfd: ") + std::strerror(errno));
  if (auto listening = state->connect(); !listening) return Fail(std::move(listening.error()));
  std::unique_ptr<Listener> listener(new Listener(std::move(state)));
  // The thread gets a pointer to the heap-allocated state, whose address stays the same when the
  // owning pointer is moved. If no thread starts, the destructor finds nothing to join.
  auto thread = StartThread([s = listener->state_.get()] { s->run(); });
  if (!thread) return Fail("sql: listener: " + thread.error().Text());
  listener->state_->thread = std::move(*thread);
  return listener;
}

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Must not run inside a callback, since callbacks run on the very thread that is joined here.
Listener::~Listener() {
  // An eventfd takes writes of exactly eight bytes.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(state_->stop, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace platform::sql
