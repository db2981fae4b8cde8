/*
 * Runs the access log against real files and a pipe: exact lines from a live server, loss under a
 * full queue, and reopening after a rename. The first test feeds the log through an App observer;
 * the others call Observe directly with an Exchange built around a hand-made Ctx. Observe does not
 * wait for the write, so the tests destroy the log, or poll the file, before they rely on what was
 * written.
 */
#include "platform/http/accesslog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/base/testing/temp_dir.h"
#include "platform/http/detail/state.h"
#include "platform/http/http.h"
#include "platform/http/test/client.h"

namespace platform::http::accesslog {
namespace {

namespace client = platform::http::testing;
namespace fs = std::filesystem;

// Lines of requests the server answered, as an operator's tools read them.
TEST(AccessLog, WritesOneCombinedLinePerAnswerWithTheResponseTime) {
  const platform::TempDir scratch("accesslog");
  const fs::path path = scratch.Path() / "access.log";
  {
    // The log has two owners, this result and the observer's copy inside the app. Both end with
    // this block, so the waiting lines are written before the file is read below.
    Result<std::shared_ptr<Log>> log = Log::Open(path);
    ASSERT_TRUE(log) << log.error().Text();
    Config config;
    config.disableStartupMessage = true;
    config.ioThreads = 1;
    config.observers.push_back([log = *log](const Exchange& e) { log->Observe(e); });
    App app(std::move(config));
    app.Get("/page", [](Ctx& c) { return c.SendString("twelve bytes"); });
    Result<std::uint16_t> port = app.Start("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().Text();
    struct Row {
      std::string method, target;
      std::vector<std::pair<std::string, std::string>> headers;
    };
    // The rows cover a full line, a HEAD answer with characters that need escaping, a missing
    // route, and a refused transfer coding, whose line has "-" in place of the request.
    for (const Row& row : {
             Row{"GET", "/page?x=1", {{"Referer", "https://example.org/"}, {"User-Agent", "curl/8"}}},
             Row{"HEAD", "/page", {{"User-Agent", "say \"hi\" \\ привет"}}},
             Row{"GET", "/missing", {}},
             Row{"GET", "/page", {{"Transfer-Encoding", "gzip"}}},
         }) {
      Result<client::Response> response = client::Fetch(*port, row.method, row.target, row.headers);
      ASSERT_TRUE(response) << response.error().Text();
    }
    app.Shutdown();
  }
  // Dates and durations differ from run to run, so only their shape is checked.
  const std::string stamp = R"(\[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2} [+-]\d{4}\])";
  const std::string time = R"( \d+\.\d{6}\n)";
  // The expected lines stand in request order, and regex_match must cover the whole text, so an
  // extra or missing line fails. The 12 is the length of "twelve bytes"; HEAD logs 0. Escaping
  // goes byte by byte: the two-byte letter п becomes \xD0\xBF.
  const std::string pattern =
      "127\\.0\\.0\\.1 - - " + stamp +
      R"re( "GET /page\?x=1 HTTP/1\.1" 200 12 "https://example\.org/" "curl/8")re" + time +
      "127\\.0\\.0\\.1 - - " + stamp +
      R"re( "HEAD /page HTTP/1\.1" 200 0 "-" "say \\x22hi\\x22 \\x5C \\xD0\\xBF\\xD1\\x80\\xD0\\xB8\\xD0\\xB2\\xD0\\xB5\\xD1\\x82")re" +
      time + "127\\.0\\.0\\.1 - - " + stamp + R"re( "GET /missing HTTP/1\.1" 404 9 "-" "-")re" + time +
      "127\\.0\\.0\\.1 - - " + stamp + R"re( "-" 400 11 "-" "-")re" + time;
  const std::string text = ReadFile(path);
  EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;
}

// A writer that cannot keep up (here, a pipe nobody reads) costs lines, never
// a wait: what does not fit the queue is counted, dropped, and told.
TEST(AccessLog, AFullQueueDropsLinesAndCountsThem) {
  const platform::TempDir scratch("accesslog");
  const fs::path path = scratch.Path() / "access.fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The reading end must exist before the log opens the pipe for writing: such an open waits for a
  // reader, or fails when non-blocking. O_NONBLOCK lets this open return at once although there is
  // no writer yet.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::mutex mutex;
  std::vector<std::string> told;
  auto log = Log::Open(path, {.capacity = 16, .log = [&](std::string_view line) {
                                std::lock_guard lock(mutex);
                                told.emplace_back(line);
                              }});
  ASSERT_TRUE(log) << log.error().Text();

  detail::AppState app;
  std::unique_ptr<Ctx> ctx = detail::CtxAccess::Make(app);
  detail::CtxAccess::Method(*ctx) = "GET";
  detail::CtxAccess::Target(*ctx) = "/" + std::string(180, 'a');
  detail::CtxAccess::IP(*ctx) = "192.0.2.1";
  constexpr int kLines = 2000;  // about 400 KB, far beyond a pipe's buffer
  const Exchange exchange{*ctx, 11, 0, std::chrono::system_clock::now(), std::chrono::microseconds(5)};
  for (int i = 0; i < kLines; ++i) (*log)->Observe(exchange);
  // Read after the last Observe, so no further line can be added to the count.
  const std::uint64_t dropped = (*log)->Dropped();
  EXPECT_GT(dropped, 0u);

  std::size_t received = 0;
  // Draining has to run beside the reset below: the pipe is full, and the waiting lines can leave
  // only as somebody reads.
  std::thread drain([&] {
    char buffer[65536];
    for (int rounds = 0; rounds < 10000; ++rounds) {
      pollfd fd{reader, POLLIN, 0};
      ::poll(&fd, 1, 100);
      // With nothing to read the result is -1, the counting loop is skipped and the next round
      // polls again. 0 means that the log has closed its end and everything was read.
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n == 0) return;
      for (ssize_t i = 0; i < n; ++i) received += buffer[i] == '\n';
    }
  });
  log->reset();  // writes what waits, then closes the pipe
  drain.join();
  ::close(reader);
  // Each line is either received or dropped: 700 received, for example, must go with 1300 dropped.
  EXPECT_EQ(received + dropped, static_cast<std::size_t>(kLines));
  // The loss may be told in several messages, so their numbers are summed before the comparison.
  std::uint64_t reported = 0;
  for (const std::string& line : told) {
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(line, match, std::regex(R"((\d+) access log lines? dropped: the queue was full)")))
        << line;
    reported += std::stoull(match[1]);
  }
  EXPECT_EQ(reported, dropped);
}

TEST(AccessLog, AFileMovedAwayIsOpenedAgainAtItsPath) {
  const platform::TempDir scratch("accesslog");
  const fs::path path = scratch.Path() / "rotated.log";
  const fs::path moved = path.string() + ".1";
  auto log = Log::Open(path);
  ASSERT_TRUE(log) << log.error().Text();
  detail::AppState app;
  std::unique_ptr<Ctx> ctx = detail::CtxAccess::Make(app);
  detail::CtxAccess::Method(*ctx) = "GET";
  detail::CtxAccess::Target(*ctx) = "/";
  const Exchange exchange{*ctx, 11, 0, std::chrono::system_clock::now(), std::chrono::microseconds(5)};
  (*log)->Observe(exchange);
  // Waits up to 2 seconds (100 times 20 ms) for the first line, so that the file has content
  // before it is moved.
  for (int i = 0; i < 100 && ReadFile(path).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fs::rename(path, moved);
  // The check runs at most once a second; lines meanwhile still go to the moved file.
  for (int i = 0; i < 100 && !fs::exists(path); ++i) {
    (*log)->Observe(exchange);
    // 100 rounds of 50 ms give about 5 seconds, well above the one-second interval of the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The loop stops as soon as the new file exists, which may be before any line is in it;
  // destroying the log writes the waiting ones.
  log->reset();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(ReadFile(path).empty());
  EXPECT_FALSE(ReadFile(moved).empty());
  EXPECT_EQ(Log::Open("/nonexistent-dir/access.log").error().Text(),
            "access log: open /nonexistent-dir/access.log: No such file or directory");
}

}  // namespace
}  // namespace platform::http::accesslog
