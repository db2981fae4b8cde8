/*
 * Runs App::Static over real HTTP, with files written to a temporary directory and requests sent
 * by the test client. HttpStatic serves one tree full of links and odd names, and its tests look
 * at what is served, what is refused and how conditional requests are answered. HttpStaticBudget
 * replaces the cache's clock with one the test advances, so that eviction and idling can be
 * checked without waiting for minutes. Tests that need other settings start an App of their own on
 * a directory of their own. In each case files and routes are set up before the server starts.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/base/testing/temp_dir.h"
#include "platform/http/http.h"
#include "platform/http/middleware/cors.h"
#include "platform/http/test/app.h"
#include "platform/http/test/client.h"

namespace platform::http {
namespace {

namespace client = platform::http::testing;
namespace fs = std::filesystem;

class HttpStatic : public client::AppTest {
 protected:
  // The order of registration is what the tests rely on: the /reset-check handler, then both
  // static mounts, then CORS, then the plain routes. A response carrying a CORS header has
  // therefore got past the mounts.
  void SetUp() override {
    const fs::path web = base_ / "web";
    dir_.Write("web/robots.txt", "User-agent: *");
    dir_.Write("web/docs/index.html", "docs index");
    fs::create_directories(web / "empty");
    dir_.Write("web/style.css", "p{}");
    dir_.Write("web/app.js", "1");
    dir_.Write("web/img.png", "png");
    dir_.Write("web/data.bin", "bin");
    dir_.Write("web/файл.txt", "utf-8 name");
    // Names only the path checks refuse: a byte that is no UTF-8, an overlong
    // "..", and a percent sign that starts no escape.
    dir_.Write("web/\xff.txt", "invalid name");
    dir_.Write("web/\xc0\xae\xc0\xae/secret.txt", "overlong dots");
    dir_.Write("web/x%zz", "bad escape");
    dir_.Write("secret.txt", "secret");
    dir_.Write("outside/secret.txt", "outside");
    // The directory's name begins with the root's own name, so a check that only compared the
    // paths as text, "web" against "web-evil", would take it for a part of the root.
    dir_.Write("web-evil/secret.txt", "evil");
    // Relative link targets are resolved from the directory that holds the link: "inner" leads to
    // web/docs and stays within the root, while the next three lead out of it.
    fs::create_directory_symlink("docs", web / "inner");
    fs::create_directory_symlink("../outside", web / "link");
    fs::create_directory_symlink("../web-evil", web / "evil");
    fs::create_symlink("../secret.txt", web / "secret-link");

    app_ = std::make_unique<App>(client::QuietConfig());
    App& app = *app_;
    // Leaves a status, a type, a body and a header behind before passing the request on. The probe
    // route below reports what is left of them by the time it runs: "200||yes" means that the
    // status and the type are back to their defaults and X-Kept survived.
    app.Use("/reset-check", [](Ctx& c) {
      c.Set("X-Kept", "yes");
      c.Set("Content-Type", "text/html");
      (void)c.Status(418).SendString("x");
      return c.Next();
    });
    app.Static("/", web.string());
    // The same tree a second time, under options of its own: /docs answers with its index through
    // the first mount, while /assets/docs is a 404 through this one.
    app.Static("/assets", web.string(), StaticConfig{.index = "", .cacheDuration = std::chrono::seconds(10)});
    app.Use(cors::New());
    app.Get("/", [](Ctx& c) { return c.SendString("home"); });
    app.Get("/reset-check/probe", [](Ctx& c) {
      return c.SendString(std::to_string(c.StatusCode()) + "|" +
                          std::string(c.GetRespHeader("Content-Type")) + "|" +
                          std::string(c.GetRespHeader("X-Kept")));
    });
    serve();
  }

  platform::TempDir dir_{"http-static"};
  // Refers to the path inside `dir_`, so it must stay declared after it: members are initialised
  // in the order of their declaration.
  const fs::path& base_ = dir_.Path();
};

TEST_F(HttpStatic, ServesFilesBeforeLaterRoutes) {
  struct Row {
    std::string target;
    std::string body, type;
    bool cors;
  };
  // The web root holds no index.html, so "/" falls through to the route that answers "home". The
  // other rows show that escapes are decoded before the lookup, that "." and doubled slashes drop
  // out, that the query is ignored and that a mount's prefix matches in either case.
  const Row rows[] = {
      {"/robots.txt", "User-agent: *", "text/plain; charset=utf-8", false},
      {"/", "home", "text/plain; charset=utf-8", true},
      {"/docs", "docs index", "text/html; charset=utf-8", false},
      {"/docs/", "docs index", "text/html; charset=utf-8", false},
      {"/style.css", "p{}", "text/css; charset=utf-8", false},
      {"/app.js", "1", "text/javascript; charset=utf-8", false},
      {"/img.png", "png", "image/png", false},
      {"/data.bin", "bin", "application/octet-stream", false},
      {"/%D1%84%D0%B0%D0%B9%D0%BB.txt", "utf-8 name", "text/plain; charset=utf-8", false},
      {"/inner/index.html", "docs index", "text/html; charset=utf-8", false},
      {"/./robots.txt", "User-agent: *", "text/plain; charset=utf-8", false},
      {"//docs//index.html?x=1", "docs index", "text/html; charset=utf-8", false},
      {"/ASSETS/style.css", "p{}", "text/css; charset=utf-8", false},
      {"/reset-check/probe", "200||yes", "text/plain; charset=utf-8", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const client::Response response = fetch("GET", row.target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, row.body);
    EXPECT_EQ(response.Header("Content-Type"), row.type);
    EXPECT_EQ(response.Has("Access-Control-Allow-Origin"), row.cors);
  }
}

TEST_F(HttpStatic, NeverServesAnythingOutsideTheRoot) {
  // Nearly every target names something that does exist on disk, so a 404 means it was refused and
  // not merely absent. "/docs/../../secret.txt" goes one level down and two up, which lands on the
  // secret.txt beside the root. An encoded NUL would end the name early in a C file call, turning
  // "robots.txt%00.png" into robots.txt.
  const char* targets[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/web-evil/secret.txt",
      "/..%2Fsecret.txt",
      "/%2e%2e%2fweb-evil%2fsecret.txt",
      "/docs/../../secret.txt",
      "/docs/..%2f..%2fsecret.txt",
      "/robots.txt%00",
      "/robots.txt%00.png",
      "/%ff.txt",
      "/%c0%ae%c0%ae/secret.txt",
      "/x%zz",
      "/link/secret.txt",
      "/evil/secret.txt",
      "/secret-link",
      "/empty",
      "/assets/docs",
      "/assetsx/robots.txt",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const client::Response response = fetch("GET", target);
    EXPECT_EQ(response.status, 404);
    // Refused and missing paths get the same body, so the answer does not tell a client which of
    // the two it met.
    EXPECT_EQ(response.body, "Not Found");
  }
}

TEST_F(HttpStatic, AnswersHeadAndConditionalRequests) {
  const client::Response head = fetch("HEAD", "/robots.txt");
  EXPECT_EQ(head.status, 200);
  // HEAD announces the length GET would have, the 13 bytes of "User-agent: *", and sends no body.
  EXPECT_EQ(head.Header("Content-Length"), "13");
  EXPECT_EQ(head.body, "");

  const client::Response get = fetch("GET", "/robots.txt");
  const std::string modified = get.Header("Last-Modified");
  ASSERT_TRUE(modified.ends_with(" GMT")) << modified;
  struct Row {
    std::string since;
    int status;
    std::string body;
  };
  // A date equal to the file's or later than it gives 304, an earlier one the whole file. A date
  // that cannot be parsed is ignored, as if the header had not been sent.
  const Row rows[] = {
      {modified, 304, ""},
      {"Fri, 01 Jan 2100 00:00:00 GMT", 304, ""},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 200, "User-agent: *"},
      {"yesterday", 200, "User-agent: *"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.since);
    const client::Response response = fetch("GET", "/robots.txt", {{"If-Modified-Since", row.since}});
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.body);
    EXPECT_EQ(response.Header("Last-Modified"), modified);
  }
}

TEST_F(HttpStatic, KeepsOpenedFilesForTheCacheDuration) {
  Config config;
  config.disableStartupMessage = true;
  App app(std::move(config));
  dir_.Write("short/page.txt", "first");
  app.Static("/", (base_ / "short").string(), StaticConfig{.cacheDuration = std::chrono::seconds(1)});
  Result<std::uint16_t> port = app.Start("127.0.0.1:0");
  ASSERT_TRUE(port);

  Result<client::Response> first = client::Fetch(*port, "GET", "/page.txt");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "first");
  // The rewrite and the next fetch have to fall within the second that the first fetch started, or
  // the old content would rightly be gone.
  dir_.Write("short/page.txt", "second");
  Result<client::Response> cached = client::Fetch(*port, "GET", "/page.txt");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->body, "first");
  std::string body;
  // Waits for the expiry in steps of 100 ms, for about ten seconds at most, and stops as soon as
  // the new content shows.
  for (int i = 0; i < 100 && body != "second"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Result<client::Response> later = client::Fetch(*port, "GET", "/page.txt");
    ASSERT_TRUE(later);
    body = later->body;
  }
  EXPECT_EQ(body, "second");
}

// A cache of a few small files, on a clock the test moves: the budget holds
// ten of the twelve files, and a tick of the clock is a second.
class HttpStaticBudget : public client::AppTest {
 protected:
  // Ten files take 61,440 of the 65,536 bytes; an eleventh would make 67,584, so one has to go.
  static constexpr std::size_t kBudget = 64 * 1024, kFile = 6 * 1024, kFiles = 12;

  void SetUp() override {
    for (std::size_t i = 0; i < kFiles; ++i) write(i, 'a');
    app_ = std::make_unique<App>(client::QuietConfig());
    // Static returns a function that reads the cache's current figures, kept here for the tests.
    // Both tests move the clock by far less than the hour of cacheDuration, so a file goes only
    // for the budget or for idling.
    stats_ = app_->Static("/", dir_.Path().string(),
                          StaticConfig{.cacheDuration = std::chrono::hours(1),
                                       .cacheBytes = kBudget,
                                       .idleTime = std::chrono::seconds(300),
                                       .now = [this] {
                                         return CoarseClock::time_point(CoarseClock::duration(clock_.load()));
                                       }});
    serve();
  }

  // Bytes that no coding shrinks, so that the file holds its size and no more.
  void write(std::size_t i, char fill) { dir_.Write(name(i), std::string(kFile, fill)); }
  static std::string name(std::size_t i) { return "f" + std::to_string(i) + ".bin"; }
  // The first byte of the file as served, a second later.
  char get(std::size_t i) {
    // Moving the clock before each fetch gives every serving a time of its own, which leaves no
    // ties in the order of least recent use.
    tick(std::chrono::seconds(1));
    const client::Response response = fetch("GET", "/" + name(i));
    EXPECT_EQ(response.status, 200) << name(i);
    // An empty body yields a NUL, which equals neither fill letter, so the caller's comparison
    // fails instead of reading out of range.
    return response.body.empty() ? '\0' : response.body[0];
  }
  // The nanoseconds are added as a raw count, which is right only while CoarseClock counts in
  // nanoseconds too.
  void tick(std::chrono::seconds by) { clock_ += std::chrono::nanoseconds(by).count(); }

  platform::TempDir dir_{"http-static-budget"};
  std::atomic<CoarseClock::rep> clock_ = std::chrono::nanoseconds(std::chrono::hours(1)).count();
  std::function<StaticStats()> stats_;
};

TEST_F(HttpStaticBudget, HoldsFilesWithinItsBytesLeastRecentlyServedOut) {
  for (std::size_t i = 0; i < 10; ++i) get(i);
  EXPECT_EQ(stats_().bytes, 10 * kFile);
  get(0);   // f1 is now the least recently served
  get(10);  // over the budget: f1 goes
  EXPECT_EQ(stats_().bytes, 10 * kFile);
  EXPECT_EQ(stats_().entries, 10u);

  // What is held is served as it was read; what went is read anew.
  for (std::size_t i = 0; i < kFiles; ++i) write(i, 'b');
  EXPECT_EQ(get(0), 'a') << "held";
  EXPECT_EQ(get(2), 'a') << "held";
  EXPECT_EQ(get(1), 'b') << "dropped for the budget, read again; f3 goes";
  EXPECT_EQ(get(3), 'b') << "dropped, read again";
  // f11 has not been asked for before, so it comes from disk. Reading f3 again pushed out f4, and
  // this one pushes out f5, so ten entries remain.
  EXPECT_EQ(get(11), 'b');
  EXPECT_LE(stats_().bytes, kBudget);
  EXPECT_EQ(stats_().entries, 10u);
}

TEST_F(HttpStaticBudget, ForgetsWhatIsNotAskedForWithinTheIdleTime) {
  get(0);
  get(1);
  // A miss is remembered as well: it takes an entry but no bytes, which makes three entries with
  // f0 and f1.
  EXPECT_EQ(fetch("GET", "/missing.bin").status, 404);
  tick(std::chrono::seconds(200));
  get(0);
  ASSERT_EQ(stats_().entries, 3u);
  tick(std::chrono::seconds(150));  // f1 and the miss idle for 350 s, f0 for 150 s
  // The server sweeps about once a second.
  for (int i = 0; i < 100 && stats_().entries != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stats_().entries, 1u);
  EXPECT_EQ(stats_().bytes, kFile);
  // With other bytes on disk, an 'a' can only come from the copy in memory, so the sweep did not
  // drop f0 and load it again.
  write(0, 'b');
  EXPECT_EQ(get(0), 'a') << "f0 stays";
}

TEST_F(HttpStatic, SendsAFileTooLargeToHoldFromDiskAsItWouldAHeldOne) {
  // Over the 1 MiB a file may take, and over what a socket takes in one write.
  const auto text = [](char first) {
    // The 'b' version is one byte longer than the 3,145,728 of the 'a' version, so the two differ
    // in size as well as in content.
    std::string css(3 * 1024 * 1024 + (first == 'a' ? 0 : 1), 'p');
    css[0] = first;
    return css;
  };
  dir_.Write("large/site.css", text('a'));
  dir_.Write("large/small.css", "p{}");
  App app(client::QuietConfig());
  const std::function<StaticStats()> stats = app.Static("/", (base_ / "large").string());
  const std::uint16_t port = client::Start(app);
  ASSERT_NE(port, 0);
  // The expected tag is computed from the bytes alone: the type given here is not the text/css the
  // file is served with, yet the tags must agree.
  const std::string tag(Body::Make(text('a'), "application/octet-stream").value()->ETag());

  const client::Response get = client::MustFetch(port, "GET", "/site.css", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(get.status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints a size and not two texts of 3 MB.
  EXPECT_TRUE(get.body == text('a')) << get.body.size() << " bytes";
  EXPECT_EQ(get.Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(get.Header("ETag"), tag) << "the tag a held file of these bytes has";
  EXPECT_FALSE(get.Has("Content-Encoding")) << "sent in its own coding";
  // The large file has an entry but counts for no bytes, since its content is not kept.
  EXPECT_EQ(stats().bytes, 0u) << "nothing held";
  EXPECT_EQ(stats().entries, 1u);

  const std::string modified = get.Header("Last-Modified");
  ASSERT_TRUE(modified.ends_with(" GMT")) << modified;
  struct Row {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  const Row rows[] = {
      {"HEAD", "HEAD", {}, 200, ""},
      {"its tag", "GET", {{"If-None-Match", tag}}, 304, ""},
      {"its date", "GET", {{"If-Modified-Since", modified}}, 304, ""},
      {"another tag", "GET", {{"If-None-Match", "\"old\""}}, 200, text('a')},
      {"a range, answered whole as every file is", "GET", {{"Range", "bytes=0-9"}}, 200, text('a')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const client::Response response = client::MustFetch(port, row.method, "/site.css", row.headers);
    EXPECT_EQ(response.status, row.status);
    EXPECT_TRUE(response.body == row.body) << response.body.size() << " bytes";
    EXPECT_EQ(response.Header("ETag"), tag);
    EXPECT_EQ(response.Header("Last-Modified"), modified);
    // This covers HEAD too, which must announce the full length although its body is empty.
    if (row.status == 200) {
      EXPECT_EQ(response.Header("Content-Length"), std::to_string(text('a').size()));
    }
  }
  const client::Response range = client::MustFetch(port, "GET", "/small.css", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(range.status, 200);
  EXPECT_EQ(range.body, "p{}");

  // Another version is seen at once, as each request opens the file.
  dir_.Write("large/site.css", text('b'));
  const client::Response changed = client::MustFetch(port, "GET", "/site.css");
  EXPECT_TRUE(changed.body == text('b')) << changed.body.size() << " bytes";
  EXPECT_EQ(changed.Header("ETag"), Body::Make(text('b'), "application/octet-stream").value()->ETag());
  // The three bytes are "p{}", held since the range request for small.css above.
  EXPECT_EQ(stats().bytes, 3u) << "the small file only";
  fs::remove(base_ / "large/site.css");
  EXPECT_EQ(client::MustFetch(port, "GET", "/site.css").status, 404);
}

}  // namespace
}  // namespace platform::http
