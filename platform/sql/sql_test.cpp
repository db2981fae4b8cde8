/*
 * Exercises the connection pool against a live PostgreSQL server: scanning values, pool limits,
 * cancellation, timeouts, transactions, prepared statements and batches. The tests on the shared
 * test database open pools of their own and watch them from two sides: the pool's counters in
 * GetStats, and the server's view through queries on pg_stat_activity, the tables or the statement
 * log. Some SQL texts end in a comment such as "-- victim", by which a test finds its statement on
 * the server. Tests that stop or freeze a server run it as a private cluster. Where a second
 * thread is blocked on purpose, the test polls until that shows, acts, joins the thread and only
 * then reads its result.
 */
#include "platform/sql/sql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/blocking.h"
#include "platform/base/testing/result.h"
#include "tests/support/fixture.h"

namespace platform::sql {
namespace {

using namespace std::chrono_literals;
using platform::FailsWith;

// The pool's tests need none of the blog's tables, only one to write to.
constexpr const char* kTables = "CREATE TABLE item (id bigserial PRIMARY KEY, name text, url text)";

// The database is set up once for the suite, so a test that stores rows gives them urls of its own
// ("tx ...", "batch ...", "undone") and counts only those. Session counts cover the whole
// database, so a pool that outlived its test would upset them.
class PoolTest : public testsupport::DatabaseTest {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest calls this once, before the suite's first test. The table is created only if Use
    // took the new database.
    if (Use(testsupport::NewEmptyDatabase())) Admin(kTables);
  }

  // A pool of the test's own, so its limits and counters start fresh.
  static std::shared_ptr<Pool> newPool() { return *Pool::Open(db().ConnString()); }

  // The first column of the first row of `sql`, run outside the pools.
  static std::string admin(const std::string& sql) { return Admin(sql); }

  // Client sessions on the test database other than the asking one.
  static std::string sessions(const std::string& condition = "true") {
    // The backend_type test leaves out the server's own workers, such as autovacuum, which can
    // show up in a database at times of their own. The condition is pasted in after an AND, so one
    // containing OR needs its own parentheses.
    return admin(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
        "pg_backend_pid() "
        "AND backend_type = 'client backend' AND " +
        condition);
  }

  // Waits, a bounded number of times, until `sessions(condition)` is `count`.
  static bool awaitSessions(const std::string& condition, const std::string& count) {
    // 500 tries with 20ms between them give the server at least 10 seconds. The count is compared
    // as text because the admin query returns text.
    for (int i = 0; i < 500; ++i) {
      if (sessions(condition) == count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // How the server ran each statement whose text ends with `tag`: the names
  // of the prepared statements, "<unnamed>" for none.
  static std::vector<std::string> runsOf(const std::string& tag) {
    // Reads the server's log instead of asking the pool, so it shows what was really sent. The tag
    // has to be the very end of the SQL text, and no other test on this database may use the same
    // one, or its runs would be counted too.
    auto runs = testsupport::LoggedRuns(db().Name());
    EXPECT_TRUE(runs) << runs.error().Text();
    std::vector<std::string> names;
    // If the log can't be read, the expectation above has recorded the failure and the loop runs
    // over an empty list, so callers get no names instead of a crash.
    for (const auto& run : runs.value_or(std::vector<testsupport::LoggedStatement>{})) {
      if (run.text.ends_with(tag)) names.push_back(run.name);
    }
    return names;
  }

  // Ends every session of the test database but the asking one.
  static void killSessions() {
    // Wrapping the call in count() folds the sessions into a single row, as admin reads one value
    // only.
    admin(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() "
        "AND pid <> pg_backend_pid()");
    // pg_terminate_backend only sends a signal, so the sessions may live on for a moment. Without
    // this wait a test could go on with a connection that still works. A failed assertion here
    // leaves this helper only, not the test that called it.
    ASSERT_TRUE(awaitSessions("true", "0"));
  }

  // Names the server session that answered. Two calls with the same result used the same
  // connection, and a different pid means the pool opened a new one. A failed query is recorded as
  // a test failure and gives 0.
  static std::int64_t backendPid(Pool& pool) {
    std::int64_t pid = 0;
    auto scanned = pool.QueryRow(Context::Background(), "SELECT pg_backend_pid()").Scan(pid);
    EXPECT_TRUE(scanned) << scanned.error().Text();
    return pid;
  }
};

TEST_F(PoolTest, ScansEveryKindOfValue) {
  auto pool = newPool();
  // The fraction is 120 microseconds, which timestamptz can hold exactly, as it keeps whole
  // microseconds. A finer value would not compare equal after the round trip.
  const Time when{
      Time::Instant(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5)) + 13h + 4min + 5s + 120us, 0s};
  std::int64_t n = 0;
  std::string text;
  bool flag = false;
  Time time;
  NullString present, absent;
  Skip dropped;
  std::string last;
  // Targets are matched to columns by position. $5 and $6 carry no cast, so the NULL and non-NULL
  // NullString arguments also show that a parameter can go without one. The same Skip takes two
  // columns in a row, 'x' and then NULL.
  auto scanned =
      pool->QueryRow(Context::Background(),
                     "SELECT $1::bigint, $2::text, $3::boolean, $4::timestamptz, $5, $6, 'x', NULL, 'end'",
                     {-42, "Привет, 'мир'", true, when, NullString{"есть", true}, NullString{}})
          .Scan(n, text, flag, time, present, absent, dropped, dropped, last);
  ASSERT_TRUE(scanned) << scanned.error().Text();
  EXPECT_EQ(n, -42);
  EXPECT_EQ(text, "Привет, 'мир'");
  EXPECT_TRUE(flag);
  EXPECT_EQ(time, when);
  EXPECT_EQ(present, (NullString{"есть", true}));
  EXPECT_EQ(absent, NullString{});
  EXPECT_EQ(last, "end") << "skipped columns, NULL or not, keep the columns after them in place";
}

TEST_F(PoolTest, ScansTextArraysElementByElement) {
  struct Case {
    std::string expression;
    std::vector<std::string> want;
  };
  // The long case gathers the elements PostgreSQL has to quote or escape in its array text: the
  // empty string, the word NULL in both cases, blanks, quotes, a backslash, braces and a comma. A
  // quoted "NULL" is a string of four letters; only the bare word means a missing element.
  const std::vector<Case> cases = {
      {"ARRAY[]::text[]", {}},
      {"ARRAY(SELECT 'x' WHERE false)", {}},
      {"ARRAY['Go']", {"Go"}},
      {R"(ARRAY['C++', '', 'NULL', 'null', 'a b', 'q"uo\te', '{x}', ',', 'кириллица', ' '])",
       {"C++", "", "NULL", "null", "a b", "q\"uo\\te", "{x}", ",", "кириллица", " "}},
  };
  auto pool = newPool();
  for (const auto& c : cases) {
    // The target starts with an element in it, so a Scan that appended instead of replacing would
    // fail, most plainly on the two empty arrays.
    std::vector<std::string> got = {"left over"};
    auto scanned = pool->QueryRow(Context::Background(), "SELECT " + c.expression).Scan(got);
    ASSERT_TRUE(scanned) << c.expression << ": " << scanned.error().Text();
    EXPECT_EQ(got, c.want) << c.expression;
  }
}

TEST_F(PoolTest, SessionsRunInUtcAndKeepTheGivenOptions) {
  // The caller's own options setting must survive next to whatever the pool does to get UTC, so
  // both settings are read back from one session.
  auto pool = *Pool::Open(db().ConnString() + " options='-c application_name=blog_test_pool'");
  std::string zone, name;
  auto scanned = pool->QueryRow(Context::Background(),
                                "SELECT current_setting('TimeZone'), current_setting('application_name')")
                     .Scan(zone, name);
  ASSERT_TRUE(scanned) << scanned.error().Text();
  EXPECT_EQ(zone, "UTC");
  EXPECT_EQ(name, "blog_test_pool");
}

TEST_F(PoolTest, ReadsTimesInUtcWhateverTheirType) {
  struct Case {
    std::string expression;
    Time want;
  };
  // The wanted times are offsets from midnight UTC of 5 March. 10:00 at +14 is 20:00 UTC on the
  // day before, hence day - 4h. 12:30:00.25 at -09:30 is 22:00:00.25 UTC, hence day + 22h + 250ms.
  // The plain timestamp has no zone and is taken as UTC, one microsecond before the next midnight.
  const auto day = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5);
  const std::vector<Case> cases = {
      {"'2024-03-05'::date", Time::Midnight(std::chrono::year(2024) / 3 / 5)},
      {"'2024-03-05 00:00:00+00'::timestamptz", Time::Midnight(std::chrono::year(2024) / 3 / 5)},
      {"'2024-03-05 10:00:00+14'::timestamptz", Time{Time::Instant(day - 4h), 0s}},
      {"'2024-03-05 12:30:00.25-09:30'::timestamptz", Time{Time::Instant(day + 22h + 250ms), 0s}},
      {"'2024-03-05 23:59:59.999999'::timestamp", Time{Time::Instant(day + 24h - 1us), 0s}},
  };
  auto pool = newPool();
  for (const auto& c : cases) {
    Time got;
    auto scanned = pool->QueryRow(Context::Background(), "SELECT " + c.expression).Scan(got);
    ASSERT_TRUE(scanned) << c.expression << ": " << scanned.error().Text();
    EXPECT_EQ(got, c.want) << c.expression;
  }
}

// Scans the one column of a row into a fresh T.
template <class T>
Result<> scanOne(Row& row) {
  // Only the outcome counts, so the value is dropped. Each instantiation is a plain function with
  // the same signature, which lets the case table choose the destination type through a function
  // pointer.
  T target{};
  return row.Scan(target);
}

TEST_F(PoolTest, ScanErrors) {
  struct Case {
    std::string sql;
    Result<> (*scan)(Row&);
    std::string want;
  };
  // The first cases fail on the value: the message gives the zero-based column index and the name,
  // which comes from the AS alias. An array holding NULL or nested arrays is refused as a whole,
  // with its text quoted. The last ones fail before any value is converted: wrong number of
  // targets, no row, COPY, or an error from the server.
  const std::vector<Case> cases = {
      {"SELECT NULL::bigint AS n", scanOne<std::int64_t>,
       "sql: Scan error on column index 0, name \"n\": converting NULL to int64 is unsupported"},
      {"SELECT NULL::text AS s", scanOne<std::string>,
       "sql: Scan error on column index 0, name \"s\": converting NULL to string is unsupported"},
      {"SELECT NULL::boolean AS b", scanOne<bool>,
       "sql: Scan error on column index 0, name \"b\": converting NULL to bool is unsupported"},
      {"SELECT NULL::timestamptz AS t", scanOne<Time>,
       "sql: Scan error on column index 0, name \"t\": converting NULL to time is unsupported"},
      {"SELECT 'x1'::text AS n", scanOne<std::int64_t>,
       "sql: Scan error on column index 0, name \"n\": converting \"x1\" to int64: invalid syntax"},
      {"SELECT 'yes'::text AS b", scanOne<bool>,
       "sql: Scan error on column index 0, name \"b\": converting \"yes\" to bool: invalid syntax"},
      {"SELECT 'soon'::text AS t", scanOne<Time>,
       "sql: Scan error on column index 0, name \"t\": converting \"soon\" to time: invalid syntax"},
      {"SELECT NULL::text[] AS a", scanOne<std::vector<std::string>>,
       "sql: Scan error on column index 0, name \"a\": converting NULL to text array is unsupported"},
      {"SELECT ARRAY['x', NULL] AS a", scanOne<std::vector<std::string>>,
       "sql: Scan error on column index 0, name \"a\": converting \"{x,NULL}\" to text array: invalid "
       "syntax"},
      {"SELECT '{{a},{b}}'::text[] AS a", scanOne<std::vector<std::string>>,
       "sql: Scan error on column index 0, name \"a\": converting \"{{a},{b}}\" to text array: invalid "
       "syntax"},
      {"SELECT 'x'::text AS a", scanOne<std::vector<std::string>>,
       "sql: Scan error on column index 0, name \"a\": converting \"x\" to text array: invalid syntax"},
      {"SELECT 1, 2", scanOne<std::int64_t>, "sql: expected 2 destination arguments in Scan, not 1"},
      {"SELECT 1 WHERE false", scanOne<std::int64_t>, "sql: no rows in result set"},
      {"COPY (SELECT 1) TO STDOUT", scanOne<std::int64_t>, "sql: COPY is not supported"},
      {"SELECT * FROM missing", scanOne<std::int64_t>,
       "ERROR: relation \"missing\" does not exist (SQLSTATE 42P01)"},
  };
  auto pool = newPool();
  for (const auto& c : cases) {
    // QueryRow returns a Row and not a Result, so an error of the statement itself comes out at
    // Scan as well. That is why one table can hold both kinds of failure.
    auto row = pool->QueryRow(Context::Background(), c.sql);
    auto scanned = c.scan(row);
    ASSERT_FALSE(scanned) << c.sql;
    EXPECT_EQ(scanned.error().Text(), c.want) << c.sql;
  }
  // Checked once after all cases: no kind of failed Scan may keep its connection borrowed.
  EXPECT_EQ(pool->GetStats().InUse, 0);
}

TEST_F(PoolTest, NoRowsIsRecognisedByIdentity) {
  auto pool = newPool();
  std::int64_t n = 0;
  // The parameter is the whole condition, so binding false gives a valid statement with an empty
  // result.
  auto scanned = pool->QueryRow(Context::Background(), "SELECT 1 WHERE $1", {false}).Scan(n);
  ASSERT_FALSE(scanned);
  EXPECT_TRUE(scanned.error().Is(kNoRows));
  EXPECT_FALSE(Error("sql: no rows in result set").Is(kNoRows)) << "the text alone is not the error";
}

// Runs statements under a hook that counts or refuses waits. A hook that returns true lets the
// statement go on, and one that returns false makes it fail with kBusy before it reaches the
// server.
TEST_F(PoolTest, EveryStatementIsAnnouncedAsAWaitAndARefusalSendsNothing) {
  auto pool = newPool();
  int announced = 0;
  // A lambda without captures, as the hook takes a plain function and a pointer; the counter
  // travels through that pointer.
  const auto count = [](void* n) {
    ++*static_cast<int*>(n);
    return true;
  };
  {
    // This is the pool's first statement, so it also opens the connection. The total of 2 below
    // means that opening adds no announcement of its own.
    BlockingHook hook(count, &announced);
    EXPECT_TRUE(pool->Exec(Context::Background(), "SELECT 1", {}));
  }
  {
    // The hook covers both calls, QueryRow and Scan, yet together they count as one wait.
    BlockingHook hook(count, &announced);
    std::int64_t n = 0;
    EXPECT_TRUE(pool->QueryRow(Context::Background(), "SELECT 2", {}).Scan(n));
  }
  EXPECT_EQ(announced, 2);

  // This hook stays in force to the end of the test. The check on pg_tables therefore goes through
  // db() and not through the pool, which would be refused as well. If that check failed, value_or
  // would give "", which differs from "0", so an error can't pass for a missing table.
  BlockingHook refuse([](void*) { return false; }, nullptr);
  const auto refused = pool->Exec(Context::Background(), "CREATE TABLE refused_wait (n int)", {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kBusy)) << refused.error().Text();
  EXPECT_EQ(db().Exec("SELECT count(*) FROM pg_tables WHERE tablename = 'refused_wait'").value_or(""), "0");
}

TEST_F(PoolTest, RowsIterateAndHandTheirConnectionBack) {
  auto pool = newPool();
  auto rows = pool->Query(Context::Background(), "SELECT g, 'n' || g FROM generate_series(1, $1) g", {3});
  ASSERT_TRUE(rows) << rows.error().Text();
  // An open result occupies its connection: it counts as in use from Query until the rows are
  // closed, here by the Next that returns false.
  EXPECT_EQ(pool->GetStats().InUse, 1);
  std::string seen;
  while (rows->Next()) {
    std::int64_t g;
    std::string name;
    ASSERT_TRUE(rows->Scan(g, name));
    seen += std::to_string(g) + "=" + name + " ";
  }
  // Next returns false both at the end and on an error, so Err has to be asked to tell the two
  // apart.
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(seen, "1=n1 2=n2 3=n3 ");
  EXPECT_EQ(pool->GetStats().InUse, 0) << "the last Next closes";
  {
    // One row is waiting and Next is not called, so only the destructor at the end of this block
    // can give the connection back.
    auto abandoned = pool->Query(Context::Background(), "SELECT 1");
    ASSERT_TRUE(abandoned);
  }
  EXPECT_EQ(pool->GetStats().InUse, 0) << "destruction closes";
  ASSERT_FALSE(pool->Query(Context::Background(), "SELEC 1"));
  EXPECT_EQ(pool->GetStats().InUse, 0) << "a failed statement hands its connection back";
  // Three statements ran one after another, the last of them refused, and all used the same
  // connection. An error reported by the server is no reason to close it.
  EXPECT_EQ(pool->GetStats().OpenConnections, 1) << "and keeps it";
}

TEST_F(PoolTest, OpenConnectsLazilyAndPingKeepsTheConnection) {
  // Open is dereferenced although nothing can be reached at this address, so it has to succeed
  // without trying to connect.
  auto pool = *Pool::Open("host=127.0.0.1 port=1 dbname=nothing sslmode=disable");
  EXPECT_EQ(pool->GetStats().OpenConnections, 0);

  pool = newPool();
  EXPECT_EQ(pool->GetStats().OpenConnections, 0);
  ASSERT_TRUE(pool->Ping(Context::Background()));
  // Ping opens a connection and then leaves it in the pool as idle, ready for the next statement.
  EXPECT_EQ(pool->GetStats().Idle, 1);
}

TEST_F(PoolTest, PingReportsLibpqsOwnText) {
  struct Case {
    std::string connString;
    std::string want;
  };
  // The first two strings are refused while libpq parses them, the third by the host's network and
  // the fourth by the server. The wanted texts have no newline at the end, though the third keeps
  // the one in its middle.
  const std::vector<Case> cases = {
      {"port=1 nonsense", "missing \"=\" after \"nonsense\" in connection info string"},
      {"port=1 colour=red", "invalid connection option \"colour\""},
      {"host=127.0.0.1 port=1 sslmode=disable",
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?"},
      {db().Host().ConnString("no_such_database"),
       "connection to server at \"" + db().Host().host + "\", port " + db().Host().port +
           " failed: FATAL:  database \"no_such_database\" does not exist"},
  };
  for (const auto& c : cases) {
    // Open must accept even the malformed strings, as the dereference shows; their errors wait
    // until Ping makes the first connection.
    auto pool = *Pool::Open(c.connString);
    auto pinged = pool->Ping(Context::Background());
    ASSERT_FALSE(pinged) << c.connString;
    EXPECT_EQ(pinged.error().Text(), c.want);
    EXPECT_EQ(pool->GetStats().OpenConnections, 0);
  }
}

TEST_F(PoolTest, IdleConnectionsStayWithinTheLimits) {
  struct Case {
    std::int64_t maxOpen;  // 0: not set
    std::int64_t maxIdle;  // 0: not set
    int held;
    std::int64_t wantIdle;
  };
  // With nothing set, three returned connections leave two idle. A limit of 3 keeps all three, and
  // -1 keeps none. With an open limit of 1 the one connection stays, and with an open limit of 2
  // an idle limit of 5 comes down to 2.
  const std::vector<Case> cases = {
      {0, 0, 3, 2},                               // the default idle limit
      {0, 3, 3, 3}, {0, -1, 2, 0}, {1, 0, 1, 1},  // the open limit lowers the default
      {2, 5, 2, 2},                               // and an explicit idle limit above it
  };
  for (const auto& c : cases) {
    auto pool = newPool();
    // Zero in the table means that the setter isn't called, so such a case runs with the pool's
    // default and not with a limit of zero.
    if (c.maxOpen != 0) pool->SetMaxOpenConns(c.maxOpen);
    if (c.maxIdle != 0) pool->SetMaxIdleConns(c.maxIdle);
    {
      // The results must be open at the same time. If each were closed before the next Query, the
      // pool would lend the same connection again and there would be nothing to trim. The end of
      // the block returns them all.
      std::vector<Rows> held;
      for (int i = 0; i < c.held; ++i) held.push_back(*pool->Query(Context::Background(), "SELECT 1"));
      EXPECT_EQ(pool->GetStats().InUse, c.held);
    }
    const auto stats = pool->GetStats();
    EXPECT_EQ(stats.Idle, c.wantIdle) << "open " << c.maxOpen << ", idle " << c.maxIdle;
    // Nothing is in use any more, so the open count has to equal the idle count. A larger number
    // would mean that connections over the limit were put aside without being closed.
    EXPECT_EQ(stats.OpenConnections, c.wantIdle);
  }
}

TEST_F(PoolTest, AtTheOpenLimitABorrowerWaitsForAConnection) {
  auto pool = newPool();
  pool->SetMaxOpenConns(1);
  auto held = pool->Query(Context::Background(), "SELECT 1");
  ASSERT_TRUE(held);

  // The main thread reads this flag while the borrower is running, so it is atomic. The plain
  // result is written by the borrower and read only after the join.
  std::atomic<bool> done = false;
  Result<> waited;
  std::thread borrower([&] {
    waited = pool->Exec(Context::Background(), "SELECT 2");
    done = true;
  });
  // WaitCount rises once the borrower is really queued, so the test needs no guess about how long
  // its thread takes to start. The loop gives up after about 5 seconds and the next line then
  // reports it.
  for (int i = 0; i < 500 && pool->GetStats().WaitCount == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool->GetStats().WaitCount, 1);
  EXPECT_FALSE(done);
  // Closing the rows returns the only connection, which lets the waiting borrower run. The open
  // count of 1 at the end shows that it got this connection and not a second one.
  held->Close();
  borrower.join();
  EXPECT_TRUE(waited) << waited.error().Text();
  EXPECT_EQ(pool->GetStats().OpenConnections, 1);
}

TEST_F(PoolTest, AWaitEndsWhenItsContextIsCancelled) {
  auto pool = newPool();
  pool->SetMaxOpenConns(1);
  auto held = pool->Query(Context::Background(), "SELECT 1");
  ASSERT_TRUE(held);

  auto ctx = Context::New();
  Result<> waited;
  std::thread borrower([&] { waited = pool->Exec(ctx, "SELECT 2"); });
  // Cancelling before the borrower has queued would test another path, a context that is already
  // cancelled when the call starts.
  for (int i = 0; i < 500 && pool->GetStats().WaitCount == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool->GetStats().WaitCount, 1) << "the borrower waits when the context is cancelled";
  ctx->Cancel();
  borrower.join();
  EXPECT_THAT(waited, FailsWith(kCanceled, "context canceled"));

  // The cancelled waiter must have left the queue. With a limit of 1, a connection handed to a
  // waiter that is gone would leave the next statement without any.
  held->Close();
  EXPECT_TRUE(pool->Exec(Context::Background(), "SELECT 3"));
}

TEST_F(PoolTest, LifetimesRetireConnections) {
  struct Case {
    const char* name;
    Pool::Duration lifetime;
    Pool::Duration idleTime;
    bool retired;
  };
  // Zero means no limit. The pause of 300ms is longer than the 200ms limits and far shorter than
  // the hour, so the first and last cases must keep the connection and the two between must
  // replace it.
  const std::vector<Case> cases = {
      {"no limits", 0ns, 0ns, false},
      {"lifetime", 200ms, 0ns, true},
      {"idle time", 0ns, 200ms, true},
      {"long limits", 1h, 1h, false},
  };
  for (const auto& c : cases) {
    auto pool = newPool();
    pool->SetConnMaxLifetime(c.lifetime);
    pool->SetConnMaxIdleTime(c.idleTime);
    // The pid names the connection, and a second call with another pid means that the first was
    // retired. The open count of 1 afterwards shows that the old one was closed and not kept
    // beside the new one.
    const auto first = backendPid(*pool);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(backendPid(*pool) != first, c.retired) << c.name;
    EXPECT_EQ(pool->GetStats().OpenConnections, 1) << c.name;
  }
}

TEST_F(PoolTest, KilledIdleConnectionsAreReplacedUnseen) {
  auto pool = newPool();
  pool->SetMaxIdleConns(4);
  {
    // Four results held together force four separate connections, which then go idle together.
    // Without the idle limit of 4 the pool would keep fewer.
    std::vector<Rows> held;
    for (int i = 0; i < 4; ++i) held.push_back(*pool->Query(Context::Background(), "SELECT 1"));
  }
  ASSERT_EQ(pool->GetStats().Idle, 4);
  // The server's own count has to agree with the pool's, so that the kill below is known to hit
  // just these four connections.
  ASSERT_EQ(sessions(), "4");
  killSessions();

  // Six statements are more than the four dead connections. Even if each statement met just one of
  // them, all four would come up, and no caller may see an error from it.
  for (int i = 0; i < 6; ++i) {
    auto done = pool->Exec(Context::Background(), "SELECT $1::int", {i});
    EXPECT_TRUE(done) << i << ": " << done.error().Text();
  }
}

TEST_F(PoolTest, OnlyTheStatementWhoseConnectionWasKilledFails) {
  auto pool = newPool();
  pool->SetMaxIdleConns(3);
  ASSERT_TRUE(pool->Ping(Context::Background()));
  Result<> killed;
  std::thread victim([&] { killed = pool->Exec(Context::Background(), "SELECT pg_sleep(3600) -- victim"); });
  // The kill must strike while the statement is running. If the session were still idle, the pool
  // would replace it unseen, as in the test above, and the statement would not fail. Only a text
  // that ends in "-- victim" matches, so the polling query does not find itself.
  ASSERT_TRUE(awaitSessions("query LIKE '%-- victim' AND state = 'active'", "1"));
  admin(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%-- victim' AND pid <> "
      "pg_backend_pid()");
  victim.join();
  ASSERT_FALSE(killed);
  // The text joins two sources: the FATAL line is the server's last message, and the rest is what
  // libpq adds when the connection closes. The error reaches the caller as it is, without a retry,
  // since the statement had already started.
  EXPECT_EQ(killed.error().Text(),
            "FATAL:  terminating connection due to administrator command\n"
            "server closed the connection unexpectedly\n"
            "\tThis probably means the server terminated abnormally\n"
            "\tbefore or while processing the request.");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool->Exec(Context::Background(), "SELECT 1"));
  // The killed connection no longer counts, and the three statements after it shared one
  // replacement.
  EXPECT_EQ(pool->GetStats().OpenConnections, 1);
}

TEST_F(PoolTest, CancellingAStatementAbandonsItOnTheServer) {
  struct Case {
    const char* name;
    std::function<Result<>(Pool&, const ContextPtr&)> run;
  };
  const std::vector<Case> cases = {
      {"a statement",
       [](Pool& pool, const ContextPtr& ctx) {
         return pool.Exec(ctx, "SELECT pg_sleep(3600) -- cancelled");
       }},
      {"a batch",
       [](Pool& pool, const ContextPtr& ctx) -> Result<> {
         // The batch begins with a quick statement, so the cancel arrives when one result is
         // already complete and the second statement is at work.
         const Statement statements[] = {{"SELECT 1", {}}, {"SELECT pg_sleep(3600) -- cancelled", {}}};
         if (auto batch = pool.QueryBatch(ctx, statements); !batch) return std::unexpected(batch.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    auto pool = newPool();
    auto ctx = Context::New();
    // Starts as a failure, because a default Result<> is a success. The text "not run" would show
    // if the thread did not get to store its own result.
    Result<> cancelled = Fail("not run");
    std::thread reader([&] { cancelled = c.run(*pool, ctx); });
    ASSERT_TRUE(awaitSessions("query LIKE '%-- cancelled' AND state = 'active'", "1")) << c.name;
    ctx->Cancel();
    reader.join();
    EXPECT_THAT(cancelled, FailsWith(kCanceled, "context canceled")) << c.name;
    // It is not enough that the caller returns. The sleep of an hour has to end on the server too,
    // and as that takes effect a little later, the test polls for it.
    EXPECT_TRUE(awaitSessions("query LIKE '%-- cancelled' AND state = 'active'", "0"))
        << c.name << ": still sleeping";

    EXPECT_TRUE(pool->Exec(Context::Background(), "SELECT 1")) << c.name;
    // The context stays cancelled once Cancel was called, so the same case run again must fail at
    // once and not start another long sleep.
    auto again = c.run(*pool, ctx);
    EXPECT_THAT(again, FailsWith(kCanceled)) << c.name << ": a cancelled context starts nothing";
  }
}

TEST_F(PoolTest, ASlowStatementEndsAtTheStatementTimeout) {
  auto pool = newPool();
  pool->SetStatementTimeout(1s);
  const auto start = std::chrono::steady_clock::now();
  // The sleep of 5s is longer than both the 1s timeout and the 4s bound checked below. A call that
  // waited for the server's answer would therefore miss the upper bound.
  auto slow = pool->Exec(Context::Background(), "SELECT pg_sleep(5)");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(kTimeout));
  EXPECT_EQ(slow.error().Text(), "sql: statement timed out after 1s");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 4s) << "waited for the statement to end";
  // A late answer to the abandoned statement could otherwise be read as the answer to the next
  // one, so the connection can't be lent again. The last line then has to open a new one.
  EXPECT_EQ(pool->GetStats().OpenConnections, 0) << "the connection of unknown state is dropped";
  EXPECT_TRUE(pool->Exec(Context::Background(), "SELECT 1"));
}

TEST_F(PoolTest, TransactionsStoreAllOrNothing) {
  struct Case {
    const char* name;
    std::function<Result<>(Tx&)> end;  // after two inserts
    std::string want;                  // the end's error; empty: none
    std::string stored;
  };
  // Each case ends a transaction that holds two inserts, so the stored count is 2 or 0 and a 1
  // would mean half a transaction. The "destruction" case does nothing here and leaves the
  // rollback to the Tx destructor.
  const std::vector<Case> cases = {
      {"commit", [](Tx& tx) { return tx.Commit(Context::Background()); }, "", "2"},
      {"rollback", [](Tx& tx) { return tx.Rollback(); }, "", "0"},
      {"destruction", [](Tx&) { return Result<>(); }, "", "0"},
      {"commit after a failed statement",
       [](Tx& tx) {
         // In PostgreSQL a failed statement aborts the transaction, and a COMMIT sent after it is
         // answered with a rollback and no error. Commit has to notice this and report it, or the
         // caller would believe the rows were stored.
         EXPECT_FALSE(tx.Exec(Context::Background(), "INSERT INTO missing VALUES (1)"));
         return tx.Commit(Context::Background());
       },
       "sql: transaction rolled back: a statement in it failed", "0"},
      {"commit with a cancelled context",
       [](Tx& tx) {
         auto ctx = Context::New();
         ctx->Cancel();
         return tx.Commit(ctx);
       },
       "context canceled", "0"},
  };
  auto pool = newPool();
  for (const auto& c : cases) {
    // The counts match by prefix, so "tx commit%" also covers the longer names that begin with "tx
    // commit". They come out right because the plain commit runs before those cases, and those
    // store nothing.
    const std::string prefix = std::string("tx ") + c.name;
    {
      auto tx = pool->Begin(Context::Background());
      ASSERT_TRUE(tx) << c.name << ": " << tx.error().Text();
      for (const char* n : {"1", "2"}) {
        const std::string url = prefix + " " + n;
        ASSERT_TRUE(tx->Exec(Context::Background(), "INSERT INTO item (name, url) VALUES ($1, $1)", {url}));
      }
      std::int64_t seen = 0;
      ASSERT_TRUE(
          tx->QueryRow(Context::Background(), "SELECT count(*) FROM item WHERE url LIKE $1 || '%'", {prefix})
              .Scan(seen));
      EXPECT_EQ(seen, 2) << c.name << ": the transaction sees its own rows";
      // The admin query runs outside the pool, in another session, so it sees only what has been
      // committed.
      EXPECT_EQ(admin("SELECT count(*) FROM item WHERE url LIKE '" + prefix + "%'"), "0")
          << c.name << ": others do not, yet";
      // The transaction holds one connection from Begin to its end. The statements above ran on it
      // and borrowed no second one.
      EXPECT_EQ(pool->GetStats().InUse, 1) << c.name;
      auto ended = c.end(*tx);
      EXPECT_EQ(ended ? "" : ended.error().Text(), c.want) << c.name;
    }
    // Counted after the block, when the Tx is destroyed. Earlier, the "destruction" case would
    // still be an open transaction.
    EXPECT_EQ(admin("SELECT count(*) FROM item WHERE url LIKE '" + prefix + "%'"), c.stored) << c.name;
    EXPECT_EQ(pool->GetStats().InUse, 0) << c.name;
    EXPECT_EQ(pool->GetStats().OpenConnections, 1) << c.name << ": the connection is kept";
  }
}

TEST_F(PoolTest, AFinishedTransactionRunsNothing) {
  auto pool = newPool();
  auto tx = pool->Begin(Context::Background());
  ASSERT_TRUE(tx) << tx.error().Text();
  ASSERT_TRUE(tx->Commit(Context::Background()));
  // The three calls run in order on a transaction that is already committed, and the braces
  // collect their results. Rollback is refused like the others, so code that rolls back after a
  // commit gets an error and not a silent success.
  for (const auto& done :
       {tx->Exec(Context::Background(), "SELECT 1"), tx->Commit(Context::Background()), tx->Rollback()}) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().Text(), "sql: transaction has already been committed or rolled back");
  }
}

TEST_F(PoolTest, ManyThreadsShareALimitedPool) {
  auto pool = newPool();
  pool->SetMaxOpenConns(3);
  std::atomic<int> failures = 0;
  std::atomic<std::int64_t> sum = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads start. The rest is captured
    // by reference, which holds because the threads are joined before these variables end.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        std::int64_t n = 0;
        if (pool->QueryRow(Context::Background(), "SELECT $1::bigint + $2", {t, i}).Scan(n)) {
          sum += n;
        } else {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Each t from 0 to 7 is added 40 times, and each i from 0 to 39 is added 8 times: 40 * 28 + 8 *
  // 780 = 7360.
  EXPECT_EQ(sum, 40 * (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7) + 8 * (39 * 40 / 2));
  EXPECT_LE(pool->GetStats().OpenConnections, 3);
}

// The one column of every row, each followed by ";", then the error that ended them, if any.
std::string readAll(Result<Rows> rows) {
  // A statement that fails at once gives its error text alone. An error that comes later is
  // appended to the rows read so far, so the callers' wanted strings show how far reading got. The
  // rows are a parameter by value, so an early return closes them and gives the connection back.
  if (!rows) return rows.error().Text();
  std::string seen;
  while (rows->Next()) {
    std::string value;
    if (auto scanned = rows->Scan(value); !scanned) return seen + scanned.error().Text();
    seen += value + ";";
  }
  if (auto err = rows->Err(); !err) return seen + err.error().Text();
  return seen;
}

TEST_F(PoolTest, StatementsArePreparedOncePerConnectionUpToTheBound) {
  auto pool = newPool();
  // Prepared statements belong to one server session, so a single connection is needed to see the
  // second run reuse what the first prepared.
  pool->SetMaxOpenConns(1);
  pool->SetMaxPreparedStatements(2);
  EXPECT_EQ(pool->GetStats().MaxPreparedStatements, 2);
  const auto run = [&](const char* sql, Arg arg) {
    return readAll(pool->Query(Context::Background(), sql, {arg}));
  };
  // The bound is 2. "first" and "second" take both places, so "beyond" runs unnamed both times.
  // The last run of "first" shows that its place was not given away in between. "first" and
  // "beyond" differ only in their trailing comment, so statements are told apart by their full
  // text.
  EXPECT_EQ(run("SELECT $1::bigint -- first", 1), "1;");
  EXPECT_EQ(run("SELECT $1::bigint -- first", 2), "2;");
  EXPECT_EQ(run("SELECT $1::text -- second", "x"), "x;");
  EXPECT_EQ(run("SELECT $1::bigint -- beyond", 3), "3;") << "a statement beyond the bound runs unprepared";
  EXPECT_EQ(run("SELECT $1::bigint -- beyond", 4), "4;");
  EXPECT_EQ(run("SELECT $1::bigint -- first", 5), "5;");

  const auto first = runsOf(" -- first");
  ASSERT_EQ(first.size(), 3u);
  EXPECT_NE(first[0], "<unnamed>");
  // Compares the list with three copies of its first entry, which checks that all runs used one
  // name without fixing what that name is.
  EXPECT_EQ(first, std::vector<std::string>(3, first[0])) << "one prepared statement, executed each time";
  const auto second = runsOf(" -- second");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], "<unnamed>");
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(runsOf(" -- beyond"), (std::vector<std::string>{"<unnamed>", "<unnamed>"}));
}

// Each case runs the same text twice or more; a prepared statement kept
// where it should not be would fail the later runs.
TEST_F(PoolTest, APreparedStatementIsUsedOnlyWhereItExists) {
  struct Case {
    const char* name;
    std::function<std::string(Pool&)> runs;
    std::string want;
  };
  const auto query = [](Pool& pool, const char* sql, std::initializer_list<Arg> args) {
    return readAll(pool.Query(Context::Background(), sql, args));
  };
  const std::vector<Case> cases = {
      {"the same text with other parameter types",
       [&](Pool& pool) {
         std::string seen;
         // The text stays the same while the parameter's type changes from integer to text,
         // boolean and NULL. A statement prepared for the integer could not take "x", so the text
         // alone can't decide whether a prepared one fits. A boolean reads back as "t", and the
         // NULL can't go into a string.
         for (const Arg& arg : {Arg(5), Arg("x"), Arg(true), Arg(nullptr)})
           seen += query(pool, "SELECT $1", {arg});
         return seen;
       },
       "5;x;t;sql: Scan error on column index 0, name \"?column?\": converting NULL to string is "
       "unsupported"},
      {"a text the server refused",
       [&](Pool& pool) { return query(pool, "SELEC 1", {}) + " / " + query(pool, "SELEC 1", {}); },
       "ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601) / "
       "ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601)"},
      {"a connection opened again",
       [&](Pool& pool) {
         const std::string before = query(pool, "SELECT $1::bigint -- reopened", {1});
         // The new connection is a new session and knows none of the old one's prepared
         // statements, so what the pool remembers has to go with the connection.
         killSessions();
         return before + query(pool, "SELECT $1::bigint -- reopened", {2});
       },
       "1;2;"},
      {"prepared in a transaction that rolled back",
       [&](Pool& pool) {
         auto tx = pool.Begin(Context::Background());
         if (!tx) return tx.error().Text();
         const std::string inside = readAll(tx->Query(Context::Background(), "SELECT 'in' -- rolled back"));
         // With a limit of one connection, the transaction must end before the pool can run the
         // text again. The second run then uses the very connection the statement ran on inside
         // the transaction.
         if (auto rolledBack = tx->Rollback(); !rolledBack) return rolledBack.error().Text();
         return inside + query(pool, "SELECT 'in' -- rolled back", {});
       },
       "in;in;"},
  };
  for (const auto& c : cases) {
    auto pool = newPool();
    // One connection makes the later run of a case meet whatever the earlier one left behind.
    pool->SetMaxOpenConns(1);
    EXPECT_EQ(c.runs(*pool), c.want) << c.name;
    EXPECT_EQ(pool->GetStats().InUse, 0) << c.name;
  }
}

TEST_F(PoolTest, RowsArriveAsTheyAreReadWithTheSameErrors) {
  struct Case {
    const char* name;
    std::string sql;
    std::string want;
  };
  std::string many;
  // Builds what readAll gives for the first case: 2000 rows of a number, 1000 letters and a
  // semicolon, about 2 MB in all, so the result is far from a single small answer.
  for (int g = 1; g <= 2000; ++g) many += std::to_string(g) + std::string(1000, 'x') + ";";
  // In the last case integer division gives 1/2 = 0 for g = 1 and 1/1 = 1 for g = 2, and g = 3
  // divides by zero. Both rows come first and the error after them. In the NULL case the third row
  // fails in Scan with two rows still unread, and the connection must come back all the same.
  const std::vector<Case> cases = {
      {"many rows", "SELECT g || repeat('x', 1000) FROM generate_series(1, 2000) g", many},
      {"no rows", "SELECT 'x' WHERE false", ""},
      {"a NULL into a text",
       "SELECT CASE WHEN g = 3 THEN NULL ELSE g::text END AS n FROM generate_series(1, 5) g",
       "1;2;sql: Scan error on column index 0, name \"n\": converting NULL to string is unsupported"},
      {"a statement failing after some rows", "SELECT (1 / (3 - g))::text FROM generate_series(1, 5) g",
       "0;1;ERROR: division by zero (SQLSTATE 22012)"},
  };
  auto pool = newPool();
  pool->SetMaxOpenConns(1);
  for (const auto& c : cases) {
    EXPECT_EQ(readAll(pool->Query(Context::Background(), c.sql)), c.want) << c.name;
    EXPECT_EQ(pool->GetStats().InUse, 0) << c.name << ": the connection is handed back";
    EXPECT_EQ(pool->GetStats().OpenConnections, 1) << c.name << ": and kept";
  }

  auto rows = pool->Query(Context::Background(), "SELECT g FROM generate_series(1, 100000) g");
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_TRUE(rows->Next());
  rows->Close();
  // Closing before the end is the caller's choice and no error, so Err stays a success.
  EXPECT_TRUE(rows->Err()) << rows->Err().error().Text();
  EXPECT_EQ(pool->GetStats().InUse, 0) << "closing early reads the rest and hands the connection back";
  // Would show a leftover number if rows of the closed query were still waiting on the connection.
  EXPECT_EQ(readAll(pool->Query(Context::Background(), "SELECT 'next'")), "next;");

  std::int64_t n = 0;
  // The first row is good, 1 / (2 - 1) = 1, and the second divides by zero. Scan therefore can't
  // be content with the first row: it has to follow the statement to its end before it reports
  // success.
  auto late =
      pool->QueryRow(Context::Background(), "SELECT 1 / (2 - g) FROM generate_series(1, 3) g").Scan(n);
  ASSERT_FALSE(late) << "a row is no answer when its statement failed after it";
  EXPECT_EQ(late.error().Text(), "ERROR: division by zero (SQLSTATE 22012)");
}

// Reads each result of a batch as readAll does, joined by " | ".
std::string readBatch(Result<std::vector<Rows>> batch) {
  if (!batch) return batch.error().Text();
  std::string seen;
  // readAll takes its rows by value, so they are moved out of the vector and closed as soon as
  // they are read.
  for (Rows& rows : *batch) seen += (seen.empty() ? "" : " | ") + readAll(std::move(rows));
  return seen;
}

TEST_F(PoolTest, ABatchReadsEachResultInOrder) {
  // The batch, storing an item of the given name.
  const auto statements = [](const char* name) {
    // Covers several rows, one row, no row and a write. Only the name in the INSERT differs
    // between calls, so the four texts are the same each time and can be run as prepared in the
    // second round.
    return std::vector<Statement>{
        {"SELECT g::text FROM generate_series(1, $1) g -- batch", {3}},
        {"SELECT $1::text -- batch", {"второй"}},
        {"SELECT 'none' WHERE false -- batch", {}},
        {"INSERT INTO item (name, url) VALUES ($1, $1) -- batch", {name}},
    };
  };
  // The third and fourth results have no rows and show as nothing after their separators. That the
  // fourth is there at all means a write gives a result too.
  const std::string all = "1;2;3; | второй; |  | ";
  auto pool = newPool();
  pool->SetMaxOpenConns(1);
  EXPECT_EQ(readBatch(pool->QueryBatch(Context::Background(), {})), "");
  EXPECT_EQ(pool->GetStats().OpenConnections, 0) << "an empty batch sends nothing";
  // The first round meets texts new to this connection, and the second finds them prepared. Both
  // have to read the same.
  for (const char* round : {"batch preparing", "batch prepared"}) {
    // A query read row by row just before must not change how the batch is read.
    EXPECT_EQ(readAll(pool->Query(Context::Background(), "SELECT 'before'")), "before;");
    EXPECT_EQ(readBatch(pool->QueryBatch(Context::Background(), statements(round))), all) << round;
    EXPECT_EQ(pool->GetStats().InUse, 0) << round;
    EXPECT_EQ(pool->GetStats().OpenConnections, 1) << round;
  }
  EXPECT_EQ(admin("SELECT string_agg(url, ',' ORDER BY url) FROM item WHERE url LIKE 'batch %'"),
            "batch prepared,batch preparing");
  // Two rounds of four statements make eight runs; the first four names must equal the last four,
  // in order. The log is read before the transaction below, whose batch would add four more.
  auto runs = runsOf(" -- batch");
  ASSERT_EQ(runs.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(runs.begin(), runs.begin() + 4),
            std::vector<std::string>(runs.begin() + 4, runs.end()))
      << "the second round runs what the first prepared";

  auto tx = pool->Begin(Context::Background());
  ASSERT_TRUE(tx) << tx.error().Text();
  EXPECT_EQ(readBatch(tx->QueryBatch(Context::Background(), statements("batch in a transaction"))), all);
  // The two rounds above stored one row each, and the open transaction adds a third that only it
  // can see. After the rollback the count is 2 again.
  EXPECT_EQ(
      readAll(tx->Query(Context::Background(), "SELECT count(*)::text FROM item WHERE url LIKE 'batch %'")),
      "3;")
      << "a transaction's batch is part of it";
  ASSERT_TRUE(tx->Rollback());
  EXPECT_EQ(admin("SELECT count(*) FROM item WHERE url LIKE 'batch %'"), "2");
}

TEST_F(PoolTest, AFailingStatementFailsItsBatchWithItsError) {
  struct Case {
    const char* name;
    std::vector<Statement> statements;
    std::string want;
  };
  // A batch outside a transaction still works as one unit: the first error becomes the error of
  // the whole call, results of earlier statements are not returned, and their writes are undone.
  const std::vector<Case> cases = {
      {"the first refused",
       {{"SELECT * FROM missing", {}}, {"SELECT 1", {}}},
       "ERROR: relation \"missing\" does not exist (SQLSTATE 42P01)"},
      {"the second failing as it runs",
       {{"SELECT 1", {}}, {"SELECT 1 / $1::int", {0}}, {"SELECT 2", {}}},
       "ERROR: division by zero (SQLSTATE 22012)"},
      {"the last refused after a write, which is undone",
       {{"INSERT INTO item (name, url) VALUES ('undone', 'undone')", {}}, {"SELEC 1", {}}},
       "ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601)"},
      {"the second failing after a write, which is undone",
       {{"INSERT INTO item (name, url) VALUES ('undone', 'undone')", {}}, {"SELECT 1 / $1::int", {0}}},
       "ERROR: division by zero (SQLSTATE 22012)"},
  };
  auto pool = newPool();
  pool->SetMaxOpenConns(1);
  for (const auto& c : cases) {
    // The second round repeats the batch on the same connection, so statements that the first
    // round could prepare are found prepared, and the error has to be the same either way.
    for (const char* round : {"preparing", "prepared"}) {
      EXPECT_EQ(readBatch(pool->QueryBatch(Context::Background(), c.statements)), c.want)
          << c.name << ", " << round;
      EXPECT_EQ(pool->GetStats().OpenConnections, 1) << c.name << ": the connection is kept";
      // Shows that nothing of the failed batch is left to be read on this connection, as the next
      // query gets its own row.
      EXPECT_EQ(readAll(pool->Query(Context::Background(), "SELECT 'usable'")), "usable;") << c.name;
    }
  }
  // Two cases insert such a row and each ran twice, so one count at the end covers four undone
  // writes.
  EXPECT_EQ(admin("SELECT count(*) FROM item WHERE url = 'undone'"), "0");
}

// A timeout of the server's own, set for one batch, ends the statement there
// and leaves the connection as it was.
TEST_F(PoolTest, AStatementTheServerCancelsIsRecognisedAndKeepsItsConnection) {
  auto pool = newPool();
  pool->SetMaxOpenConns(1);
  // The third argument of set_config limits the setting to the current transaction. A batch runs
  // as one, so the limit of 100ms reaches the sleep after it and is gone when the batch ends.
  const std::vector<Statement> slow = {{"SELECT set_config('statement_timeout', '100ms', true)", {}},
                                       {"SELECT pg_sleep(60)", {}}};
  auto canceled = pool->QueryBatch(Context::Background(), slow);
  ASSERT_FALSE(canceled);
  // This is kQueryCanceled and not kTimeout, which stands for the pool's own limit. Here the
  // server ended the statement and said so, so the connection is in a known state and can be kept;
  // after a pool timeout it is dropped.
  EXPECT_TRUE(canceled.error().Is(kQueryCanceled));
  EXPECT_EQ(canceled.error().Text(), "ERROR: canceling statement due to statement timeout (SQLSTATE 57014)");
  EXPECT_EQ(pool->GetStats().OpenConnections, 1) << "the connection is kept";
  EXPECT_EQ(readAll(pool->Query(Context::Background(), "SHOW statement_timeout")), "0;")
      << "the setting held for its batch alone";
}

TEST(PrivateCluster, PoolSurvivesAServerRestart) {
  // Stopping a server would break the tests that share one, so this test starts its own.
  auto cluster = testsupport::Cluster::Create();
  ASSERT_TRUE(cluster) << cluster.error().Text();
  ASSERT_TRUE((*cluster)->Start());
  auto db = (*cluster)->NewEmptyDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE((*db)->Exec(kTables));
  auto pool = *Pool::Open((*db)->ConnString());
  // Besides storing a row to find later, this leaves an idle connection in the pool, which the
  // stop below then breaks.
  ASSERT_TRUE(
      pool->Exec(Context::Background(), "INSERT INTO item (name, url) VALUES ($1, $2)", {"Go", "go"}));

  ASSERT_TRUE((*cluster)->Stop());
  // The pool holds a dead idle connection here. The wanted error is that of a new connection
  // attempt, so the dead one must be discarded and not reported.
  auto down = pool->Exec(Context::Background(), "SELECT 1");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Text(), "connection to server at \"127.0.0.1\", port " + (*cluster)->Host().port +
                                     " failed: Connection refused\n\tIs the server running on that host and "
                                     "accepting TCP/IP connections?");

  ASSERT_TRUE((*cluster)->Start());
  std::string url;
  // The same pool goes on without being opened again. It still uses the connection string from
  // before, so the server has to come back at the same address.
  auto scanned = pool->QueryRow(Context::Background(), "SELECT url FROM item").Scan(url);
  ASSERT_TRUE(scanned) << scanned.error().Text();
  EXPECT_EQ(url, "go");
}

// A private server that the tests freeze: it takes connections and requests
// and never answers.
class FrozenServerTest : public testing::Test {
 protected:
  // A failure here fails each case (GoogleTest would skip them).
  static void SetUpTestSuite() {
    // The two fields are set only when all steps have worked. A failure on the way leaves them
    // null and its text in setUpFailure_, which SetUp turns into a failure of the test.
    auto cluster = testsupport::Cluster::Create();
    if (!cluster) return failed(cluster.error());
    if (auto started = (*cluster)->Start(); !started) return failed(started.error());
    auto db = (*cluster)->NewEmptyDatabase();
    if (!db) return failed(db.error());
    cluster_ = std::move(*cluster);
    db_ = std::move(*db);
  }
  static void failed(const platform::Error& error) { setUpFailure_ = error.Text(); }
  static void TearDownTestSuite() {
    // The database goes first, since dropping it needs the server that the cluster runs.
    db_.reset();
    cluster_.reset();
  }
  // A fatal failure here makes GoogleTest skip the test's body, so the tests can use cluster_ and
  // db_ without checking them.
  void SetUp() override { ASSERT_NE(db_, nullptr) << "no private cluster: " << setUpFailure_; }
  // Nothing may wait on a frozen server afterwards, the database's drop included.
  void TearDown() override {
    // TearDown runs even after a failed SetUp, when there may be no cluster. Thaw has to succeed
    // on a running server as well, because the tests thaw it themselves when all goes well.
    if (cluster_) {
      EXPECT_TRUE(cluster_->Thaw());
    }
  }

  static std::shared_ptr<Pool> newPool() {
    auto pool = *Pool::Open(db_->ConnString());
    // This 1s appears again in the wanted messages and as the lower bound in expectTimedOut, so
    // the three have to change together.
    pool->SetStatementTimeout(1s);
    return pool;
  }

  static void expectTimedOut(const Result<>& result, const std::string& want,
                             std::chrono::steady_clock::duration took) {
    // Checks the kind of the error, its text and the time taken. At least 1s shows that the call
    // really waited and did not fail at once, and less than 5s that it gave up by itself. A failed
    // assertion leaves only this helper.
    ASSERT_FALSE(result) << want;
    EXPECT_TRUE(result.error().Is(kTimeout)) << want;
    EXPECT_EQ(result.error().Text(), want);
    EXPECT_GE(took, 1s) << want;
    EXPECT_LT(took, 5s) << want;
  }

  // Static, because the suite shares one server: starting a cluster for each test would be slow,
  // and GoogleTest makes a new fixture object per test.
  static inline std::unique_ptr<testsupport::Cluster> cluster_;
  static inline std::unique_ptr<testsupport::Database> db_;
  static inline std::string setUpFailure_;
};

TEST_F(FrozenServerTest, StatementsAndConnectionAttemptsEndAtTheStatementTimeout) {
  // What the pool did before the server froze.
  enum class Before { nothing, ping, run };
  struct Case {
    const char* name;
    Before before;
    std::function<Result<>(Pool&)> blocked;
    std::string want;
  };
  const auto batch = [](Pool& pool) -> Result<> {
    const Statement statements[] = {{"SELECT 1", {}}, {"SELECT 2", {}}, {"SELECT 3", {}}};
    if (auto rows = pool.QueryBatch(Context::Background(), statements); !rows)
      return std::unexpected(rows.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"statement on an idle connection", Before::ping,
       [](Pool& pool) { return pool.Exec(Context::Background(), "SELECT 1"); },
       "sql: statement timed out after 1s"},
      {"prepared statement", Before::run,
       [](Pool& pool) { return pool.Exec(Context::Background(), "SELECT 1"); },
       "sql: statement timed out after 1s"},
      {"transaction start", Before::ping,
       [](Pool& pool) -> Result<> {
         auto tx = pool.Begin(Context::Background());
         if (!tx) return std::unexpected(tx.error());
         // Reached only if Begin succeeds, which is the case after the thaw but not while the
         // server is frozen.
         return tx->Commit(Context::Background());
       },
       "sql: statement timed out after 1s"},
      {"batch", Before::ping, batch, "sql: batch timed out after 1s"},
      {"prepared batch", Before::run, batch, "sql: batch timed out after 1s"},
      {"connection attempt", Before::nothing, [](Pool& pool) { return pool.Ping(Context::Background()); },
       "sql: connection attempt timed out after 1s"},
  };
  for (const auto& c : cases) {
    auto pool = newPool();
    if (c.before == Before::ping) {
      ASSERT_TRUE(pool->Ping(Context::Background())) << c.name;
    } else if (c.before == Before::run) {
      ASSERT_TRUE(c.blocked(*pool)) << c.name;
    }
    // The freeze comes after the preparation, which needs a server that answers, and before the
    // clock starts, so only the blocked call is timed.
    ASSERT_TRUE(cluster_->Freeze()) << c.name;
    const auto start = std::chrono::steady_clock::now();
    const auto blocked = c.blocked(*pool);
    expectTimedOut(blocked, c.want, std::chrono::steady_clock::now() - start);
    // The server may still answer the old request once it thaws, so the connection can't be used
    // again. The statement after the thaw has to open a new one.
    EXPECT_EQ(pool->GetStats().OpenConnections, 0) << c.name << ": the connection is dropped";
    ASSERT_TRUE(cluster_->Thaw()) << c.name;
    auto again = pool->Exec(Context::Background(), "SELECT 1");
    EXPECT_TRUE(again) << c.name << ": " << again.error().Text();
  }
}

TEST_F(FrozenServerTest, ABorrowerWaitsForTheOnlyConnectionAtMostTheWaitTimeout) {
  auto pool = newPool();
  // The long statement timeout keeps the holder from giving up first. Only the wait timeout of 1s
  // can then end the second call, and the holder has time to finish after the thaw.
  pool->SetStatementTimeout(30s);
  pool->SetWaitTimeout(1s);
  pool->SetMaxOpenConns(1);
  // The connection must exist before the freeze, or the holder would hang while connecting and not
  // in its statement.
  ASSERT_TRUE(pool->Ping(Context::Background()));
  ASSERT_TRUE(cluster_->Freeze());
  Result<> held;
  std::thread holder([&] { held = pool->Exec(Context::Background(), "SELECT 1"); });
  // Waits until the holder has the only connection. Otherwise the main thread might take it and
  // hang in its own statement, with nobody waiting.
  for (int i = 0; i < 500 && pool->GetStats().InUse == 0; ++i) std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  const auto waited = pool->Exec(Context::Background(), "SELECT 2");
  expectTimedOut(waited, "sql: wait for a connection timed out after 1s",
                 std::chrono::steady_clock::now() - start);
  EXPECT_EQ(pool->GetStats().WaitCount, 1);

  // The thaw has to come before the join, since the holder is still waiting for the server's
  // answer and would otherwise block until its 30s timeout.
  ASSERT_TRUE(cluster_->Thaw());
  holder.join();
  EXPECT_TRUE(held) << "the held statement goes on once the server does: " << held.error().Text();
  EXPECT_TRUE(pool->Exec(Context::Background(), "SELECT 3"));
}

}  // namespace
}  // namespace platform::sql
