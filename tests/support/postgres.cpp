/*
 * Gives tests databases of their own, either on the shared server named by environment variables
 * or on a private cluster. Both ways go through createDatabase, which issues CREATE DATABASE over
 * Exec, and end in a Database that drops its database again. A Cluster passes from Create, which
 * runs initdb, to Start, which finds a port and launches the server as a child process; its
 * databases can be made only while it runs. LoggedRuns goes the other way and reads from the
 * shared server's log what a database was asked to run.
 */
#include "tests/support/postgres.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// A variable that is set but empty counts as missing, so SharedServer succeeds only with all its
// fields filled.
platform::Result<std::string> envVar(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value)
    return platform::Fail(std::string(name) + " is not set: run the tests through make test");
  return std::string(value);
}

// Quotes a value for a libpq connection string: a backslash goes before each quote and backslash,
// so it's becomes 'it\'s'. An empty value becomes '', which still parses as a value.
std::string connValue(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The name is not escaped, so it must not hold a double quote; names made by uniqueName("test")
// have only letters, digits and underscores.
std::string identifier(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The process ID separates test programs running side by side, the counter separates calls within
// one, and the random suffix covers process IDs that come round again. In process 4242 the first
// name for "test" is test_4242_0_ and eight hex digits.
std::string uniqueName(std::string_view prefix) {
  static std::atomic<int> counter = 0;
  std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", random());
  return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
         suffix;
}

// Runs a program, as "postgres" when we are root (PostgreSQL refuses root),
// with its output appended to `output`.
platform::Result<> run(std::vector<std::string> argv, const std::string& output) {
  // The "--" ends runuser's own options, so that the program's, such as -D, reach the program.
  if (::geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
  // Bounded well above pg_ctl's own wait of 60 s.
  const auto ran = platform::RunProcess(argv, {.timeout = std::chrono::minutes(3)});
  std::ofstream(output, std::ios::app) << ran.out << ran.err;
  if (ran.status != 0) {
    std::string command;
    for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
    return platform::Fail(command + " failed:\n" + platform::ReadFile(output));
  }
  return {};
}

// Only root has to hand files over; for anyone else, run starts programs as the same user who made
// the files.
void giveToPostgres(const std::string& path) {
  if (::geteuid() != 0) return;
  if (const passwd* user = ::getpwnam("postgres")) {
    [[maybe_unused]] int ignored = ::chown(path.c_str(), user->pw_uid, user->pw_gid);
  }
}

// The state letter ("S", "T", ...) and the parent of a process, from
// /proc/PID/stat; nothing once it is gone. The command name before them may
// hold blanks and parentheses, so the fields start after its last ")".
struct ProcessStat {
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcessStat> processStat(pid_t pid) {
  const std::string text = platform::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  // Text without a parenthesis, such as empty text, is taken to mean that the process is gone.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat;
  long parent = 0;
  // From "4242 (postgres) S 4200 ..." this reads 'S' and 4200, skipping the blanks.
  if (!(fields >> stat.state >> parent)) return std::nullopt;
  stat.parent = static_cast<pid_t>(parent);
  return stat;
}

// The first line of postmaster.pid.
platform::Result<pid_t> postmasterPid(const std::string& data) {
  std::ifstream file(data + "/postmaster.pid");
  long pid = 0;
  // kill takes zero and negative numbers as process groups, so such a value must not get as far as
  // signalAll.
  if (!(file >> pid) || pid <= 0) return platform::Fail("cannot read " + data + "/postmaster.pid");
  return static_cast<pid_t>(pid);
}

// `parent` and its children.
std::vector<pid_t> withChildren(pid_t parent) {
  std::vector<pid_t> pids = {parent};
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // /proc also has entries such as "self" and "meminfo"; those made of digits alone are
    // processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    // Direct children are enough, because the postmaster forks the server's processes itself.
    if (const auto stat = processStat(pid); stat && stat->parent == parent) pids.push_back(pid);
  }
  return pids;
}

platform::Result<> signalAll(const std::vector<pid_t>& pids, int signal) {
  for (const pid_t pid : pids) {
    // A process may exit between the listing and the signal, which is no error. Other failures end
    // the loop and leave the rest of the list without the signal.
    if (::kill(pid, signal) != 0 && errno != ESRCH) {
      return platform::Fail("cannot signal process " + std::to_string(pid) + ": " + std::strerror(errno));
    }
  }
  return {};
}

// Creates `name` from `templ` (or empty when `templ` is empty), retrying
// while another session briefly holds the template.
platform::Result<> createDatabase(const Server& server, const std::string& name, const std::string& templ) {
  const std::string statement =
      "CREATE DATABASE " + identifier(name) + (templ.empty() ? "" : " TEMPLATE " + identifier(templ));
  platform::Result<std::string> created;
  // 50 tries with pauses of 100 ms give the other session about five seconds to leave. Any other
  // error ends the loop at once, and the result of the last try is the one reported.
  for (int attempt = 0; attempt < 50; ++attempt) {
    created = Exec(server, "postgres", statement);
    if (created || created.error().Text().find("is being accessed by other users") == std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!created) return std::unexpected(created.error());
  return {};
}

}  // namespace

std::string Server::ConnString(std::string_view dbname) const {
  return "host=" + connValue(host) + " port=" + connValue(port) + " user=" + connValue(user) +
         " password=" + connValue(password) + " dbname=" + connValue(dbname) + " sslmode=disable";
}

platform::Result<Server> SharedServer() {
  Server server;
  // Each variable is paired with the address of the field it fills. The first one missing ends the
  // loop, and its name is in the error.
  for (auto [name, field] :
       {std::pair{"TEST_PG_HOST", &server.host}, std::pair{"TEST_PG_PORT", &server.port},
        std::pair{"TEST_PG_USER", &server.user}, std::pair{"TEST_PG_PASSWORD", &server.password}}) {
    auto value = envVar(name);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  return server;
}

// Sends the script as one simple query and keeps the value of the latest result: "INSERT ...;
// SELECT 7" returns "7", while "SELECT 7; INSERT ..." returns empty text. The server runs such a
// script as one transaction unless it has transaction commands of its own, so an error also undoes
// the statements before it.
platform::Result<std::string> Exec(const Server& server, std::string_view dbname, std::string_view script) {
  PGconn* conn = PQconnectdb(server.ConnString(dbname).c_str());
  auto message = [](const char* text) {
    std::string out = text;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it. A failed
    // connection has to be finished too.
    auto error = platform::Fail(message(PQerrorMessage(conn)));
    PQfinish(conn);
    return error;
  }
  // By default libpq prints notices to stderr, such as the one for DROP TABLE IF EXISTS on a
  // missing table.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  std::string value;
  std::string failure;
  if (!PQsendQuery(conn, std::string(script).c_str())) failure = message(PQerrorMessage(conn));
  // PQgetResult gives one result per statement and then null. After a failure, in sending or in a
  // statement, nothing more is read and PQfinish drops the rest.
  while (PGresult* res = failure.empty() ? PQgetResult(conn) : nullptr) {
    const auto status = PQresultStatus(res);
    if (status == PGRES_FATAL_ERROR) {
      failure = message(PQresultErrorMessage(res));
    } else if (status == PGRES_TUPLES_OK) {
      // A NULL and a query without rows both come out as empty text.
      value = PQntuples(res) > 0 && PQnfields(res) > 0 ? PQgetvalue(res, 0, 0) : "";
    } else {
      value.clear();
    }
    PQclear(res);
  }
  PQfinish(conn);
  if (!failure.empty()) return platform::Fail(failure);
  return value;
}

// Creates nothing: the database must exist already, and from here on this object drops it.
Database::Database(Server server, std::string name) : server_(std::move(server)), name_(std::move(name)) {}

Database::~Database() {
  // The pool is let go first so that its connections can close; FORCE ends sessions that remain.
  // The drop runs from "postgres" because a session cannot drop the database it is connected to.
  pool_.reset();
  [[maybe_unused]] auto dropped = testsupport::Exec(
      server_, "postgres", "DROP DATABASE IF EXISTS " + identifier(name_) + " WITH (FORCE)");
}

std::shared_ptr<platform::sql::Pool> Database::Pool() {
  if (!pool_) pool_ = *platform::sql::Pool::Open(ConnString());
  return pool_;
}

platform::Result<std::string> Database::Exec(std::string_view script) const {
  return testsupport::Exec(server_, name_, script);
}

platform::Result<std::unique_ptr<Database>> NewDatabase() {
  auto server = SharedServer();
  if (!server) return std::unexpected(server.error());
  auto templ = envVar("TEST_PG_TEMPLATE");
  if (!templ) return std::unexpected(templ.error());
  const std::string name = uniqueName("test");
  if (auto created = createDatabase(*server, name, *templ); !created) return std::unexpected(created.error());
  // Made only after CREATE DATABASE succeeded, so a failed call leaves no object that would try a
  // drop.
  return std::make_unique<Database>(*server, name);
}

platform::Result<std::unique_ptr<Database>> NewEmptyDatabase() {
  auto server = SharedServer();
  if (!server) return std::unexpected(server.error());
  const std::string name = uniqueName("test");
  // Without a template named, PostgreSQL copies template1, which may have had objects added to it.
  if (auto created = createDatabase(*server, name, "template0"); !created)
    return std::unexpected(created.error());
  return std::make_unique<Database>(*server, name);
}

platform::Result<std::vector<LoggedStatement>> LoggedRuns(std::string_view database) {
  auto path = envVar("TEST_PG_LOG");
  if (!path) return std::unexpected(path.error());
  std::ifstream in(*path);
  if (!in) return platform::Fail("cannot read " + *path);
  // Lines look like "2024-05-01 10:00:00.123 UTC [4242] dbname LOG:  statement: SELECT 1"; a statement
  // may go on over the following lines, which have no prefix.
  const std::string marker = "] " + std::string(database) + " LOG:  ";
  // The blank after the name keeps test_1 from matching the lines of test_10.
  const std::string parameters = "] " + std::string(database) + " DETAIL:  parameters: ";
  std::vector<LoggedStatement> statements;
  // True while the last statement in the list can still take further lines or its parameters.
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (const auto detail = line.find(parameters); inside && detail != std::string::npos) {
      statements.back().parameters = line.substr(detail + parameters.size());
      inside = false;
      continue;
    }
    const auto at = line.find(marker);
    // Tells a new log entry by the shape of its date: in "2024-05-01 10:00" the dashes are at 4
    // and 7 and the blank at 10. The length test comes first and keeps those indexes in range.
    const bool prefixed = line.size() > 24 && line[4] == '-' && line[7] == '-' && line[10] == ' ';
    if (at == std::string::npos) {
      // PostgreSQL starts the further lines of an entry with a tab, which is not part of the
      // statement. An entry of another database has a prefix and closes the statement.
      if (inside && !prefixed)
        statements.back().text += "\n" + (line.starts_with('\t') ? line.substr(1) : line);
      else
        inside = false;
      continue;
    }
    std::string_view rest = std::string_view(line).substr(at + marker.size());
    inside = false;
    std::string name;
    if (rest.starts_with("statement: ")) {
      rest.remove_prefix(std::string_view("statement: ").size());
    } else if (rest.starts_with("execute ")) {
      const auto colon = rest.find(": ");
      if (colon == std::string_view::npos) continue;
      // For "execute s1: SELECT 1" the colon is at 10, so the name is the two characters from 8,
      // "s1", and cutting 12 leaves "SELECT 1".
      name = rest.substr(std::string_view("execute ").size(), colon - std::string_view("execute ").size());
      rest.remove_prefix(colon + 2);
    } else {
      // Other messages are passed over, and since inside is false by now, so are their further
      // lines.
      continue;
    }
    statements.push_back({std::move(name), std::string(rest), {}});
    inside = true;
  }
  return statements;
}

platform::Result<std::vector<std::string>> LoggedStatements(std::string_view database) {
  auto runs = LoggedRuns(database);
  if (!runs) return std::unexpected(runs.error());
  std::vector<std::string> texts;
  texts.reserve(runs->size());
  for (LoggedStatement& run : *runs) texts.push_back(std::move(run.text));
  return texts;
}

platform::Result<std::unique_ptr<Cluster>> Cluster::Create(std::vector<std::string> settings) {
  auto bindir = envVar("TEST_PG_BINDIR");
  if (!bindir) return std::unexpected(bindir.error());

  std::unique_ptr<Cluster> cluster(new Cluster());
  const std::string dir = cluster->dir_.Path().string();
  cluster->bindir_ = *bindir;
  cluster->data_ = dir + "/data";
  cluster->log_ = dir + "/server.log";
  cluster->settings_ = std::move(settings);
  // initdb creates the data directory in here, so as root the directory must change hands before
  // it runs.
  giveToPostgres(dir);

  // The port stays empty, which Start reads as none chosen yet.
  cluster->server_ = Server{"127.0.0.1", "", "postgres", uniqueName("pw")};
  const std::string pwfile = dir + "/pwfile";
  std::ofstream(pwfile) << cluster->server_.password << "\n";
  giveToPostgres(pwfile);

  auto initialized = run({*bindir + "/initdb", "-D", cluster->data_, "-U", "postgres", "-E", "UTF8",
                          "--locale=C.UTF-8", "--auth=scram-sha-256", "--pwfile=" + pwfile, "--no-sync"},
                         dir + "/initdb.log");
  if (!initialized) return std::unexpected(initialized.error());
  return cluster;
}

Cluster::~Cluster() {
  // A stopped process does not act on SIGQUIT until it is continued, so a frozen cluster would use
  // up the whole wait below. After this body the members go in reverse order: postmaster_ before
  // dir_, so the server is gone before its files.
  [[maybe_unused]] auto thawed = Thaw();
  // An immediate shutdown, which still frees the server's shared memory;
  // the Process kills what is left of its group.
  if (postmaster_) {
    postmaster_->Signal(SIGQUIT);
    (void)postmaster_->Wait(std::chrono::seconds(10));
  }
}

platform::Result<> Cluster::Start() {
  // PostgreSQL cannot be told to take a port of the system's choice. Ports
  // below the range the system hands to outgoing connections are tried
  // until one can be bound; a restart keeps the port it had.
  constexpr int kAttempts = 20;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> below(20000, 32000);
  // The port is kept because each Database holds its own copy of the Server and must still reach
  // it after a restart.
  const bool keepPort = !server_.port.empty();
  std::string failure;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!keepPort) server_.port = std::to_string(below(random));
    auto started = startOnce();
    if (started) return {};
    failure = started.error().Text();
    // Only a port in use is worth another try; a bad setting, for instance, would fail the same
    // way each time.
    if (failure.find("Address already in use") == std::string::npos) break;
    // The kept port may take a moment to come free: 20 tries with 200 ms between them wait about
    // four seconds.
    if (keepPort) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Otherwise the next Start would take the port that failed for one to keep.
  if (!keepPort) server_.port.clear();
  return platform::Fail("PostgreSQL did not start " + failure);
}

platform::Result<> Cluster::startOnce() {
  std::vector<std::string> argv = {
      bindir_ + "/postgres",        "-D", data_,      "-p", server_.port, "-k", data_, "-c",
      "listen_addresses=127.0.0.1", "-c", "fsync=off"};
  // These come after the server's own options, and PostgreSQL lets the later of two -c options
  // win, so a test can override fsync=off.
  for (const auto& setting : settings_) argv.insert(argv.end(), {"-c", setting});
  const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return platform::Fail("cannot open " + log_ + ": " + std::strerror(errno));
  // The log's length before this start. The error below quotes only what follows it; otherwise
  // "Address already in use" from an earlier try would make Start repeat an unrelated failure.
  const auto logged = static_cast<std::size_t>(::lseek(log, 0, SEEK_END));
  postmaster_ = std::make_unique<platform::Process>(
      argv, platform::ProcessOptions{
                .fds = {{log, STDOUT_FILENO}, {log, STDERR_FILENO}}, .inheritErr = true, .user = "postgres"});
  ::close(log);
  const std::string conninfo = server_.ConnString("postgres");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends early when the server exits, so a failed start does not wait out the 60 seconds.
  while (postmaster_->Running() && std::chrono::steady_clock::now() < deadline) {
    if (PQping(conninfo.c_str()) == PQPING_OK) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Ends a server that is still not ready at the deadline, and leaves the pointer null so that
  // Stop and the destructor see nothing running.
  postmaster_.reset();
  return platform::Fail("on port " + server_.port + ":\n" + platform::ReadFile(log_).substr(logged));
}

platform::Result<> Cluster::Stop() {
  // Stopping a cluster that is not running succeeds, so Restart also works as a first start.
  if (!postmaster_) return {};
  // A fast shutdown: sessions are ended.
  postmaster_->Signal(SIGINT);
  const auto status = postmaster_->Wait(std::chrono::seconds(60));
  postmaster_.reset();
  if (status != 0) return platform::Fail("PostgreSQL did not stop cleanly:\n" + platform::ReadFile(log_));
  return {};
}

platform::Result<> Cluster::Restart() {
  if (auto stopped = Stop(); !stopped) return stopped;
  return Start();
}

platform::Result<> Cluster::Freeze() {
  auto postmaster = postmasterPid(data_);
  if (!postmaster) return std::unexpected(postmaster.error());
  // The postmaster stops first, so that no child starts after the list is read.
  if (auto stopped = signalAll({*postmaster}, SIGSTOP); !stopped) return stopped;
  // Set before the children are signalled, so that Thaw also undoes a freeze that fails halfway.
  frozen_ = true;
  const std::vector<pid_t> processes = withChildren(*postmaster);
  if (auto stopped = signalAll(processes, SIGSTOP); !stopped) return stopped;
  for (int attempt = 0; attempt < 500; ++attempt) {
    // SIGSTOP takes effect some time after kill returns, hence the polling, for about five seconds
    // at most. A child that had just exited stays a zombie ('Z'), since the stopped postmaster
    // cannot reap it, and counts as stopped.
    const bool all = std::ranges::all_of(processes, [](pid_t pid) {
      const auto stat = processStat(pid);
      return !stat || stat->state == 'T' || stat->state == 'Z';
    });
    if (all) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return platform::Fail("the processes of the cluster did not stop");
}

platform::Result<> Cluster::Thaw() {
  if (!frozen_) return {};
  auto postmaster = postmasterPid(data_);
  if (!postmaster) return std::unexpected(postmaster.error());
  // On an error frozen_ stays true, so that Thaw can be called again.
  if (auto continued = signalAll(withChildren(*postmaster), SIGCONT); !continued) return continued;
  frozen_ = false;
  return {};
}

platform::Result<std::unique_ptr<Database>> Cluster::NewEmptyDatabase() {
  const std::string name = uniqueName("test");
  if (auto created = createDatabase(server_, name, "template0"); !created)
    return std::unexpected(created.error());
  // The Database copies server_ with its present port, so the cluster has to be started first.
  return std::make_unique<Database>(server_, name);
}

platform::Result<std::unique_ptr<Database>> Cluster::NewDatabase() {
  auto created = NewEmptyDatabase();
  if (!created) return created;
  auto database = std::move(*created);
  const std::string schema = platform::ReadFile(BLOG_SOURCE_DIR "/db/schema.sql");
  if (schema.empty()) return platform::Fail("cannot read db/schema.sql");
  // On an error the local Database goes out of scope and drops the new database.
  if (auto applied = database->Exec(schema); !applied) return std::unexpected(applied.error());
  return database;
}

// Values are written as they are, one to a line. The last line ends in a newline too, so other
// settings such as kSigningKeyLine can be appended directly.
std::string DatabaseConfig(const Database& db) {
  const auto& server = db.Host();
  return "DB_HOST=" + server.host + "\nDB_PORT=" + server.port + "\nDB_USER=" + server.user +
         "\nDB_PASSWORD=" + server.password + "\nDB_NAME=" + db.Name() + "\n";
}

}  // namespace testsupport
