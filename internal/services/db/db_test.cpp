/*
 * Checks the connection string and the pool set-up against configurations written as .env text.
 * The lines pass through the real configuration service, so quoting in the .env file and quoting
 * for libpq are exercised together. The ConnectionString tests need no server; the Init tests use
 * a shared PostgreSQL server, create a database on it and connect to that, adding lines that
 * override the basic ones.
 */
#include "internal/services/db/db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/services/env/env.h"
#include "platform/base/testing/temp_dir.h"
#include "tests/support/postgres.h"

namespace services::db {
namespace {

using namespace std::chrono_literals;

// The configuration service, reading a .env file made of `lines`.
std::unique_ptr<interfaces::Env> envFrom(const std::string& lines) {
  // The file has to last only until Init returns: by then its values are decoded into the Env.
  const platform::TempDir dir("db_test");
  const std::string path = dir.Write("test.env", lines);
  auto env = services::env::Init(std::vector<std::string>{"app", "-config", path});
  EXPECT_TRUE(env) << env.error().Text();
  // EXPECT lets the function go on after a failure, so it has to return null itself; callers stop
  // on that with ASSERT_NE.
  return env ? std::move(*env) : nullptr;
}

// DB_* lines for `dbname` on `server`, with `extra` lines after them (a later line wins).
std::string dbLines(const testsupport::Server& server, const std::string& dbname,
                    const std::string& extra = "") {
  return "DB_USER=" + server.user + "\nDB_PASSWORD=" + server.password + "\nDB_NAME=" + dbname +
         "\nDB_HOST=" + server.host + "\nDB_PORT=" + server.port + "\n" + extra;
}

TEST(ConnectionString, PlainValuesAreConcatenated) {
  auto env = envFrom("DB_USER=blog\nDB_PASSWORD=s3cr3t\nDB_NAME=blog_db\nDB_HOST=127.0.0.1\nDB_PORT=5432\n");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(ConnectionString(*env),
            "user=blog password=s3cr3t dbname=blog_db host=127.0.0.1 port=5432 sslmode=disable");
}

TEST(ConnectionString, ValuesLibpqWouldMisreadAreQuoted) {
  struct Case {
    std::string line;  // as the .env file writes the password
    std::string written;
  };
  // Two layers of quoting meet here. The .env quotes are stripped first, then libpq's are added
  // where needed: `"it's"` is read as `it's` and written as `'it\'s'`. The last password holds
  // `#`, `$`, `=` and a double quote, none of which makes value() quote it, so it stays bare.
  const std::vector<Case> cases = {
      {"DB_PASSWORD=", "''"},
      {"DB_PASSWORD=two words", "'two words'"},
      {"DB_PASSWORD='tab\there'", "'tab\there'"},
      {"DB_PASSWORD=\"it's\"", "'it\\'s'"},
      {"DB_PASSWORD='back\\slash'", "'back\\\\slash'"},
      {"DB_PASSWORD='#$=\"'", "#$=\""},
  };
  for (const auto& c : cases) {
    auto env = envFrom("DB_USER=u\n" + c.line + "\nDB_NAME=d\nDB_HOST=h\nDB_PORT=1\n");
    ASSERT_NE(env, nullptr) << c.line;
    EXPECT_EQ(ConnectionString(*env),
              "user=u password=" + c.written + " dbname=d host=h port=1 sslmode=disable")
        << c.line;
  }
}

TEST(Init, AppliesTheLimitsThatAreSetAndPings) {
  struct Case {
    std::string lines;
    std::int64_t open, idle;
    std::chrono::seconds lifetime, idleTime;
    std::chrono::seconds statementTimeout = 10s, waitTimeout = 5s;
  };
  // Unset, empty, zero and negative settings end alike: no open limit (0), two idle connections,
  // no lifetimes, and timeouts of 10 and 5 seconds.
  const std::vector<Case> cases = {
      {"", 0, 2, 0s, 0s},
      {"DB_MAX_OPEN_CONNS=\nDB_MAX_IDLE_CONNS=0\nDB_MAX_CONN_LIFETIME=0\nDB_MAX_IDLE_CONN_LIFETIME=0\n"
       "DB_STATEMENT_TIMEOUT=0\nDB_WAIT_TIMEOUT=\n",
       0, 2, 0s, 0s},
      {"DB_MAX_OPEN_CONNS=-1\nDB_MAX_IDLE_CONNS=-5\nDB_MAX_CONN_LIFETIME=-30\nDB_MAX_IDLE_CONN_LIFETIME=-1\n"
       "DB_STATEMENT_TIMEOUT=-1\nDB_WAIT_TIMEOUT=-2\n",
       0, 2, 0s, 0s},
      {"DB_MAX_OPEN_CONNS=10\nDB_MAX_IDLE_CONNS=5\nDB_MAX_CONN_LIFETIME=30\nDB_MAX_IDLE_CONN_LIFETIME=60\n"
       "DB_STATEMENT_TIMEOUT=3\nDB_WAIT_TIMEOUT=1\n",
       10, 5, 30s, 60s, 3s, 1s},
      {"DB_MAX_OPEN_CONNS=1\n", 1, 1, 0s, 0s},  // the open limit lowers the default idle limit
      {"DB_MAX_OPEN_CONNS=3\nDB_MAX_IDLE_CONNS=8\n", 3, 3, 0s, 0s},
  };
  auto server = testsupport::SharedServer();
  ASSERT_TRUE(server) << server.error().Text();
  auto db = testsupport::NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  for (const auto& c : cases) {
    auto env = envFrom(dbLines(*server, (*db)->Name(), c.lines));
    ASSERT_NE(env, nullptr);
    auto pool = Init(*env);
    ASSERT_TRUE(pool) << pool.error().Text();
    const auto stats = (*pool)->GetStats();
    EXPECT_EQ(stats.MaxOpenConnections, c.open) << c.lines;
    EXPECT_EQ(stats.MaxIdleConnections, c.idle) << c.lines;
    EXPECT_EQ(stats.MaxLifetime, c.lifetime) << c.lines;
    EXPECT_EQ(stats.MaxIdleTime, c.idleTime) << c.lines;
    EXPECT_EQ(stats.StatementTimeout, c.statementTimeout) << c.lines;
    EXPECT_EQ(stats.WaitTimeout, c.waitTimeout) << c.lines;
    // Holds for each row because the expected idle limit is at least 1, so the connection used by
    // the ping can be kept.
    EXPECT_EQ(stats.Idle, 1) << "the ping's connection stays";
  }
}

TEST(Init, QuotedValuesReachTheServerIntact) {
  auto server = testsupport::SharedServer();
  ASSERT_TRUE(server) << server.error().Text();
  auto db = testsupport::NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  // Roles belong to the whole server, not to one database, so the name is derived from the test
  // database's.
  const std::string role = (*db)->Name() + "_role";
  const std::string password = "pa ss'w\\ord";
  ASSERT_TRUE((*db)->Exec("CREATE ROLE \"" + role + "\" LOGIN PASSWORD 'pa ss''w\\ord'"));
  // The backslash is escaped once for C++ and once for the .env file: four in this source are two
  // in the file and one once read.
  auto env =
      envFrom(dbLines(*server, (*db)->Name(), "DB_USER=" + role + "\nDB_PASSWORD=\"pa ss'w\\\\ord\"\n"));
  ASSERT_NE(env, nullptr);
  ASSERT_EQ(env->GetDBPassword(), password);
  auto pool = Init(*env);
  // EXPECT rather than ASSERT, so that the role is dropped even when the login fails.
  EXPECT_TRUE(pool) << pool.error().Text();
  if (pool) (*pool).reset();
  ASSERT_TRUE((*db)->Exec("DROP ROLE \"" + role + "\""));
}

TEST(Init, ReturnsTheClientsErrorUnchanged) {
  auto server = testsupport::SharedServer();
  ASSERT_TRUE(server) << server.error().Text();
  auto db = testsupport::NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  struct Case {
    std::string port, password;
    std::string want;
  };
  // The extra lines come last and win, so each row spoils one setting: port 1, where nothing is
  // expected to listen, or a wrong password. The second row works only if the server asks for a
  // password.
  const std::vector<Case> cases = {
      {"1", server->password,
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?"},
      {server->port, "wrong",
       "connection to server at \"127.0.0.1\", port " + server->port +
           " failed: FATAL:  password authentication failed for user \"" + server->user + "\""},
  };
  for (const auto& c : cases) {
    auto env =
        envFrom(dbLines(*server, (*db)->Name(), "DB_PORT=" + c.port + "\nDB_PASSWORD=" + c.password + "\n"));
    ASSERT_NE(env, nullptr);
    auto pool = Init(*env);
    ASSERT_FALSE(pool) << c.port;
    EXPECT_EQ(pool.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace services::db
