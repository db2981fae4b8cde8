// The server as a process: what ends it at start, and that it serves.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "tests/support/blog.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres.h"

namespace {

using testing::HasSubstr;
namespace fs = std::filesystem;

// The macros are string literals set by the build, joined to the path at compile time.
const std::string kApp = BLOG_BINARY_DIR "/bin/app";
// The default configuration path, ../../.env, is relative, so where the process starts decides
// which file it reads.
const std::string kWorkingDirectory = BLOG_SOURCE_DIR "/cmd/app";

// One stamped log line holding exactly `message`.
std::string logLine(const std::string& message) {
  // `message` is inserted as a regular expression, so callers must escape characters such as dots,
  // brackets and asterisks. It may span several lines, as the stamp is expected just once, in
  // front.
  return R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + message + "\n";
}

// `text` as a regular expression that matches only itself.
std::string literal(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// A listening socket that counts who connects, standing where a database
// would be, to show that nobody tries.
class Listener {
 public:
  // Port 0 lets the kernel pick a free port, and getsockname() reads back which one it chose.
  // Since the socket listens, the kernel completes connections by itself and keeps them queued,
  // though nothing here accepts them.
  Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int Port() const { return port_; }
  // A listening socket becomes readable when a connection waits in its queue. The timeout of 0
  // makes this an instant look, so ask after the process has ended, when no further attempt can
  // come.
  bool Contacted() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Runs the real binary with a configuration file from a temporary directory. The tests here expect
// the process to end by itself and look at its exit status and error output.
class Startup : public testing::Test {
 protected:
  // This mirrors the project's layout without its .env, for the test that starts the server in a
  // place where the default file is missing.
  void SetUp() override { fs::create_directories(dir_.Path() / "cmd" / "app"); }

  // The file name is the same on each call, so a test works with one configuration at a time.
  std::string writeConfig(const std::string& text) { return dir_.Write("test.env", text); }

  // The program path goes in front as the first argument, and an empty `cwd` means the project's
  // own cmd/app.
  platform::ProcessResult run(std::vector<std::string> args, std::string cwd = {}) {
    args.insert(args.begin(), kApp);
    return platform::RunProcess(args, {.cwd = cwd.empty() ? kWorkingDirectory : cwd});
  }

  platform::TempDir dir_{"startup"};
};

TEST_F(Startup, WithoutTheConfigurationFileItEndsNamingThePath) {
  const auto result = run({}, dir_.Path() / "cmd" / "app");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      std::regex_match(result.err, std::regex(logLine(literal("open ../../.env: no such file or directory "
                                                              "(run from cmd/app or pass -config PATH)")))))
      << result.err;
}

TEST_F(Startup, AMalformedFileEndsItBeforeAnyDatabaseContact) {
  Listener database;
  const auto config =
      writeConfig("DB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(database.Port()) + "\nnot a line\n");
  const auto result = run({"-config", config});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(std::regex_match(
      result.err, std::regex(logLine("While parsing config: line `not a line` doesn't match format"))))
      << result.err;
  EXPECT_FALSE(database.Contacted());
}

TEST_F(Startup, BadIntegersAreReportedTogetherAndSorted) {
  struct Case {
    std::string config;
    std::string report;
  };
  for (const Case& c : {
           Case{"DB_MAX_OPEN_CONNS=abc\n",
                "1 error\\(s\\) decoding:\n\n\\* cannot parse 'DB_MAX_OPEN_CONNS' as int: parsing \"abc\": "
                "invalid syntax"},
           Case{"STATIC_VERSION=1.5\nDB_MAX_OPEN_CONNS=abc\n",
                "2 error\\(s\\) decoding:\n\n\\* cannot parse 'DB_MAX_OPEN_CONNS' as int: parsing \"abc\": "
                "invalid syntax\n"
                "\\* cannot parse 'STATIC_VERSION' as int: parsing \"1.5\": invalid syntax"},
       }) {
    const auto result = run({"-config", writeConfig(c.config)});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(logLine(c.report)))) << result.err;
  }
}

TEST_F(Startup, AnUnreachableDatabaseEndsItWithTheClientsError) {
  const platform::ClosedPort closed;
  const int port = closed.Port();
  const auto config = writeConfig("DB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(port) +
                                  "\nDB_USER=u\nDB_PASSWORD=p\nDB_NAME=n\n" + testsupport::kSigningKeyLine);
  const auto result = run({"-config", config});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("port " + std::to_string(port) + " failed: Connection refused"))
      << result.err;
}

TEST_F(Startup, AnEmptySigningKeyEndsItBeforeAnyDatabaseContact) {
  Listener database;
  const auto config =
      writeConfig("DB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(database.Port()) + "\nJWT_SECRET_KEY=\n");
  const auto result = run({"-config", config});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex(logLine("JWT_SECRET_KEY is empty: set it to a random text of at least 32 bytes"))))
      << result.err;
  EXPECT_FALSE(database.Contacted());
}

// Asking for help is a success with status 0, and an unknown option gives 2, apart from the 1 of
// the failed starts above. Both print the usage text to the error output.
TEST_F(Startup, HelpAndUnknownOptions) {
  const auto help = run({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.err, HasSubstr("-config string"));
  EXPECT_THAT(help.err, HasSubstr("Path to .env config file"));

  const auto unknown = run({"-nope"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, HasSubstr("flag provided but not defined: -nope"));
  EXPECT_THAT(unknown.err, HasSubstr("-config string"));
}

class Serving : public Startup {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Startup::SetUp());
    auto db = testsupport::NewDatabase();
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
  }

  // A JWT_SECRET_KEY in `extra` replaces the default one.
  std::string config(int appPort, const std::string& extra = {}) {
    // `extra` goes last, after the default signing key, which is what lets its lines take
    // precedence.
    return writeConfig("APP_PORT=" + std::to_string(appPort) + "\n" + testsupport::DatabaseConfig(*db_) +
                       testsupport::kSigningKeyLine + extra);
  }

  // The server on a port the system chose, once it listens there; port_ holds it.
  std::unique_ptr<platform::Process> serve(const std::string& extra = {},
                                           platform::ProcessOptions options = {}) {
    options.cwd = kWorkingDirectory;
    options.readOut = true;
    auto app = std::make_unique<platform::Process>(
        std::vector<std::string>{kApp, "-config", config(0, extra)}, options);
    port_ = app->ReadAnnouncedPort();
    EXPECT_NE(port_, 0) << app->Err();
    return app;
  }

  std::unique_ptr<testsupport::Database> db_;
  int port_ = 0;
};

TEST_F(Serving, ATakenPortEndsItWithTheListenError) {
  Listener taken;
  const auto result = run({"-config", config(taken.Port())});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(std::regex_search(
      result.err, std::regex(logLine("failed to listen on port " + std::to_string(taken.Port()) +
                                     " \\(APP_PORT\\): address already in use"))))
      << result.err;
}

TEST_F(Serving, TemplatesThatCannotBeLoadedEndItNamingTheirFolder) {
  const fs::path root = fs::canonical(dir_.Path());
  const fs::path templates = root / "internal" / "templates";
  struct Case {
    std::string name;
    std::string page;  // written to the templates folder; none: no folder
    std::string log;
  };
  for (const Case& c : {
           Case{"no folder", "",
                literal("failed to load the templates: no folder " + templates.string() +
                        " (../../internal/templates from the working directory): run from cmd/app, with "
                        "-config PATH when the .env is not ../../.env")},
           Case{"a page that does not parse", "{{end}}",
                literal("failed to load the templates of " + templates.string() + ": template: page:1: ") +
                    ".+"},
       }) {
    SCOPED_TRACE(c.name);
    if (!c.page.empty()) {
      fs::create_directories(templates);
      std::ofstream(templates / "page.html") << c.page;
    }
    const auto result = run({"-config", config(0)}, root / "cmd" / "app");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(logLine(c.log)))) << result.err;
    EXPECT_EQ(result.out, "") << "it never listened";
  }
}

TEST_F(Serving, ItServesTheHomePageAndLogsNothing) {
  const auto app = serve();
  ASSERT_NE(port_, 0);
  const auto response = testsupport::Fetch(port_, {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(response.body, HasSubstr("Список статей"));
  EXPECT_EQ(app->Stop(), "") << "no banner, no log line";
}

TEST_F(Serving, ASigningKeyShorterThan32BytesStartsItWithAWarning) {
  struct Case {
    std::string key;
    std::string log;
  };
  for (const Case& c : {
           Case{"0123456789abcdef0123456789abcde",
                logLine("\\[Warning\\]: JWT_SECRET_KEY holds 31 bytes; a random text of at least 32 bytes is "
                        "much harder to guess")},
           Case{"0123456789abcdef0123456789abcdef", ""},
       }) {
    const auto app = serve("JWT_SECRET_KEY=" + c.key + "\n");
    ASSERT_NE(port_, 0);
    EXPECT_EQ(testsupport::Fetch(port_, {}).status, 200) << c.key;
    const std::string log = app->Stop();
    EXPECT_TRUE(std::regex_match(log, std::regex(c.log))) << c.key << ": " << log;
  }
}

// Twice as many idle connections as the descriptor limit allows, held for
// longer than two metrics samples (3 s apart): the server stays up, keeps
// answering on the connections it holds, and serves newcomers once the crowd
// has gone.
TEST_F(Serving, ItOutlivesRunningOutOfDescriptors) {
  constexpr int kOpenFiles = 256;
  const auto served = serve({}, {.openFiles = kOpenFiles});
  ASSERT_NE(port_, 0);
  platform::Process& app = *served;
  const int port = port_;
  // Cached from the first answer on, the home page needs no descriptor.
  for (const auto& [path, status] : {std::pair{"/", 200}, std::pair{"/", 200}, std::pair{"/nowhere", 404}}) {
    ASSERT_EQ(testsupport::Fetch(port, {.path = path}).status, status) << path;
  }
  std::vector<platform::http::testing::Client> held;
  for (int i = 0; i < 2; ++i) {
    auto connection = platform::http::testing::Client::Connect(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(connection) << connection.error().Text();
    held.push_back(std::move(*connection));
  }

  std::vector<int> crowd;
  for (int i = 0; i < 2 * kOpenFiles; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(s, 0);
    crowd.push_back(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Done or in progress, the connection waits in the server's queue either way.
    connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  for (int i = 0; i < 70 && app.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(app.Running()) << app.Err();

  auto home = held[0].Roundtrip(platform::http::testing::Request("GET", "/"));
  ASSERT_TRUE(home) << home.error().Text() << "; the server said: " << app.Err();
  EXPECT_EQ(home->status, 200);
  // A file that cannot be opened now is not reported missing.
  auto file = held[1].Roundtrip(platform::http::testing::Request("GET", "/favicon.svg"));
  ASSERT_TRUE(file) << file.error().Text() << "; the server said: " << app.Err();
  EXPECT_EQ(file->status, 503);

  for (const int s : crowd) close(s);
  testsupport::HttpResponse response;
  for (int i = 0; i < 100 && response.status == 0; ++i) {
    response = testsupport::Fetch(port, {.path = "/favicon.svg"});
    if (response.status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(app.Running()) << app.Err();
  EXPECT_THAT(app.Stop(), HasSubstr(" accept: Too many open files; pausing new connections\n"));
}

// The resident memory of process `pid`, in bytes; 0 when it cannot be read.
long residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}

// A sign-in form of two million empty fields, just under the body limit,
// posted by 24 clients at once, each from an address of its own (through a
// trusted proxy) so that the sign-in limiter lets every one through: each is
// refused with the page of a body over the limit, the server's memory grows
// by little more than the bodies and shrinks back once they are answered,
// and a file and a cached page are answered meanwhile as ever.
TEST_F(Serving, FormsOfMillionsOfFieldsAreRefusedCheaply) {
  constexpr int kClients = 24;
  constexpr int kRounds = 3;
  constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
  // The sanitizer keeps freed memory aside to catch late uses of it: what
  // counts here is what the server holds.
  std::string sanitizerOptions = "quarantine_size_mb=0";
  if (const char* given = std::getenv("ASAN_OPTIONS"))
    sanitizerOptions = std::string(given) + ":" + sanitizerOptions;
  const auto served = serve("TRUSTED_PROXIES=127.0.0.1\n", {.env = {{"ASAN_OPTIONS", sanitizerOptions}}});
  ASSERT_NE(port_, 0);
  const int port = port_;
  std::string fields;
  for (std::size_t i = 0; i < kBodyLimit / 2 - 1; ++i) fields += "a&";
  const auto signIn = [&](int client, const std::string& body) {
    return testsupport::Fetch(port, {.method = "POST",
                                     .path = "/admin/login",
                                     .headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                                                 {"X-Forwarded-For", "198.51.100." + std::to_string(client)}},
                                     .body = body});
  };
  const auto tooLarge = signIn(kClients, std::string(kBodyLimit + 1, 'a'));
  ASSERT_EQ(tooLarge.status, 413);
  for (const char* path : {"/", "/", "/favicon.svg"})
    ASSERT_EQ(testsupport::Fetch(port, {.path = path}).status, 200) << path;
  ASSERT_EQ(signIn(kClients + 1, fields).status, 413);
  const long idle = residentBytes(served->Pid());
  ASSERT_GT(idle, 0);

  std::atomic<bool> flooding = true;
  std::atomic<long> peak = idle;
  std::thread sampler([&] {
    while (flooding) {
      peak = std::max(peak.load(), residentBytes(served->Pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::pair<std::string, std::chrono::milliseconds>> slowest = {{"/", {}}, {"/favicon.svg", {}}};
  std::thread prober([&] {
    while (flooding) {
      for (auto& [path, longest] : slowest) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(testsupport::Fetch(port, {.path = path}).status, 200) << path;
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
      }
    }
  });
  std::vector<testsupport::HttpResponse> answers(kClients * kRounds);
  {
    std::vector<std::jthread> clients;
    for (int client = 0; client < kClients; ++client) {
      clients.emplace_back([&, client] {
        for (int round = 0; round < kRounds; ++round)
          answers[client * kRounds + round] = signIn(client, fields);
      });
    }
  }
  flooding = false;
  sampler.join();
  prober.join();
  // Each answer is sent before its request's memory is given back.
  const long settled = idle + 16'000'000;
  long after = residentBytes(served->Pid());
  for (int i = 0; i < 50 && after > settled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = residentBytes(served->Pid());
  }
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, tooLarge.body);
  }
  // The bodies in flight are the server's to hold; beyond them, little, and
  // nothing once they are answered.
  EXPECT_LE(peak, idle + kClients * static_cast<long>(kBodyLimit) + 64'000'000) << "idle " << idle;
  EXPECT_LE(after, settled) << "idle " << idle;
  // Generous: with every field decoded on the loops, answers took seconds.
  for (const auto& [path, longest] : slowest) EXPECT_LT(longest, std::chrono::seconds(1)) << path;
}

}  // namespace
