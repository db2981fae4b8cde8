#pragma once

// PostgreSQL for tests.
//
// `make test` starts one shared server and exports TEST_PG_HOST, TEST_PG_PORT,
// TEST_PG_USER (a superuser), TEST_PG_PASSWORD and TEST_PG_TEMPLATE (a
// database holding db/schema.sql). A test never touches the template: it asks
// for its own copy,
//
//   auto db = testsupport::NewDatabase();
//   ASSERT_TRUE(db) << db.error().Text();
//   auto pool = (*db)->Pool();              // a platform::sql::Pool on the copy
//   (*db)->Exec("INSERT INTO tag (tag, url) VALUES ('Go', 'go')");
//
// and the copy is dropped when the Database is destroyed (tests/support/fixture.h
// has a GoogleTest fixture with one copy per suite). Missing variables
// are an error naming the variable, so a test run outside make test fails
// instead of skipping.
//
// Tests that must stop the server or change its settings start a private
// one (TEST_PG_BINDIR, under TEST_TMPDIR; as root it runs as "postgres"),
// a child of the test that dies with it:
//
//   auto cluster = testsupport::Cluster::Create({"timezone=Pacific/Honolulu"});
//   ASSERT_TRUE(cluster) << cluster.error().Text();
//   ASSERT_TRUE((*cluster)->Start());
//   auto db = (*cluster)->NewDatabase();    // empty database with db/schema.sql
//   auto bare = (*cluster)->NewEmptyDatabase();  // nothing in it: the test makes its tables
//   ...  (*cluster)->Stop(), Start(), Restart()
//
// Freeze stops every process of the cluster with SIGSTOP, so that it accepts
// connections and reads requests without ever answering, as a hung server
// does; Thaw lets them go on. Nothing, not even dropping a Database, may wait
// on a frozen cluster.
//
// The cluster is stopped and removed when the Cluster is destroyed; Databases
// made from it must go first.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/sql/sql.h"

namespace testsupport {

// Where a server listens and who logs in (a superuser).
struct Server {
  std::string host;
  std::string port;
  std::string user;
  std::string password;

  // A libpq keyword/value connection string for `dbname` on this server.
  std::string ConnString(std::string_view dbname) const;
};

// The shared server of make test, from the TEST_PG_* variables.
platform::Result<Server> SharedServer();

// Runs `script` (one or more statements, separated by ";") in `dbname` on
// its own connection. Returns the first column of the first row of the last
// statement, or empty text when it returned no rows.
platform::Result<std::string> Exec(const Server& server, std::string_view dbname, std::string_view script);

// A database of its own for one test or suite; dropped on destruction.
class Database {
 public:
  Database(Server server, std::string name);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Name() const { return name_; }
  const Server& Host() const { return server_; }
  std::string ConnString() const { return server_.ConnString(name_); }

  // A pool on this database, opened on the first call and shared afterwards.
  std::shared_ptr<platform::sql::Pool> Pool();

  // testsupport::Exec on this database, outside every pool.
  platform::Result<std::string> Exec(std::string_view script) const;

 private:
  Server server_;
  std::string name_;
  std::shared_ptr<platform::sql::Pool> pool_;
};

// A fresh copy of TEST_PG_TEMPLATE on the shared server.
platform::Result<std::unique_ptr<Database>> NewDatabase();
// A fresh database on the shared server with nothing in it (from template0),
// for tests that bring tables of their own.
platform::Result<std::unique_ptr<Database>> NewEmptyDatabase();

// One statement the server logged: the prepared statement it ran as
// ("<unnamed>" for none), empty for a simple query, its text, and the
// parameters it ran with as the server shows them ("$1 = 'go', $2 = '50'"),
// empty when it had none.
struct LoggedStatement {
  std::string name;
  std::string text;
  std::string parameters;
};

// The statements the shared server logged for `database` (TEST_PG_LOG has
// every statement), in order: what follows "statement: " or
// "execute <name>: ", and the "parameters: " of the detail that follows.
platform::Result<std::vector<LoggedStatement>> LoggedRuns(std::string_view database);
// Their texts alone.
platform::Result<std::vector<std::string>> LoggedStatements(std::string_view database);

// A PostgreSQL cluster of the test's own, made by initdb; not started yet.
class Cluster {
 public:
  // `settings` are server settings ("name=value") added to every start.
  static platform::Result<std::unique_ptr<Cluster>> Create(std::vector<std::string> settings = {});
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  platform::Result<> Start();
  platform::Result<> Stop();  // fast shutdown: sessions are ended
  platform::Result<> Restart();
  // Returns once every process of the cluster is stopped.
  platform::Result<> Freeze();
  // Does nothing when the cluster is not frozen.
  platform::Result<> Thaw();

  const Server& Host() const { return server_; }
  // The server's log file.
  const std::string& LogPath() const { return log_; }

  // A new empty database holding db/schema.sql; dropped on destruction.
  platform::Result<std::unique_ptr<Database>> NewDatabase();
  // A new database with nothing in it (from template0); dropped on destruction.
  platform::Result<std::unique_ptr<Database>> NewEmptyDatabase();

 private:
  Cluster() = default;
  platform::Result<> startOnce();

  Server server_;
  platform::TempDir dir_{"cluster"};
  std::string bindir_;
  std::string data_;
  std::string log_;
  std::vector<std::string> settings_;
  std::unique_ptr<platform::Process> postmaster_;  // the running server, a child of the test
  bool frozen_ = false;
};

// The database lines of a configuration for `db`.
std::string DatabaseConfig(const Database& db);

}  // namespace testsupport
