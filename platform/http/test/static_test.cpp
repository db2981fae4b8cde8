/*
 * Checks static file serving end to end by sending HTTP requests to running apps and comparing
 * status, body and headers. The fixture writes a tree into a temporary directory, registers a
 * middleware, two static mounts, then CORS and two routes, and starts the server. Registration
 * order carries many expectations: a request answered by a mount does not reach the CORS
 * middleware, so its response lacks that header. The last test starts an app of its own with a
 * one-second cache duration.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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
  void SetUp() override {
    const fs::path web = base_ / "web";
    dir_.Write("web/robots.txt", "User-agent: *");
    dir_.Write("web/docs/index.html", "docs index");
    // Has no index file, so a request for it must end in 404 and not in a listing.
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
    // This file and the next two lie beside web, so a path that escapes the root would find real
    // content instead of a 404 by accident.
    dir_.Write("secret.txt", "secret");
    dir_.Write("outside/secret.txt", "outside");
    // Begins with the same characters as the root: a plain string prefix test without a separator
    // would take web-evil for a part of web.
    dir_.Write("web-evil/secret.txt", "evil");
    // A relative target is resolved from the link's own directory, so docs means web/docs and
    // stays inside the root, while the ../ targets below lead out of it.
    fs::create_directory_symlink("docs", web / "inner");
    fs::create_directory_symlink("../outside", web / "link");
    fs::create_directory_symlink("../web-evil", web / "evil");
    fs::create_symlink("../secret.txt", web / "secret-link");

    app_ = std::make_unique<App>(client::QuietConfig());
    App& app = *app_;
    // Leaves a status, a type, a body and a header behind before passing on. The probe route
    // reports what is left once the mounts found no file: 200, no Content-Type, but X-Kept.
    app.Use("/reset-check", [](Ctx& c) {
      c.Set("X-Kept", "yes");
      c.Set("Content-Type", "text/html");
      (void)c.Status(418).SendString("x");
      return c.Next();
    });
    // The root has no index.html, so a request for / passes through this mount to the route below.
    app.Static("/", web.string());
    // With an empty index a directory is not answered: /docs works through the first mount,
    // /assets/docs must give 404.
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
  // Bound to a path obtained from dir_, which therefore has to stay declared first.
  const fs::path& base_ = dir_.Path();
};

TEST_F(HttpStatic, ServesFilesBeforeLaterRoutes) {
  struct Row {
    std::string target;
    std::string body, type;
    // True for the two rows that no file answers and that so get as far as the CORS middleware.
    bool cors;
  };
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
    EXPECT_EQ(response.body, "Not Found");
  }
}

TEST_F(HttpStatic, AnswersHeadAndConditionalRequests) {
  const client::Response head = fetch("HEAD", "/robots.txt");
  EXPECT_EQ(head.status, 200);
  // The length of "User-agent: *", announced although a HEAD response has no body.
  EXPECT_EQ(head.Header("Content-Length"), "13");
  EXPECT_EQ(head.body, "");

  const client::Response get = fetch("GET", "/robots.txt");
  const std::string modified = get.Header("Last-Modified");
  // Fatal on failure, because the rows below send this value back as a date.
  ASSERT_TRUE(modified.ends_with(" GMT")) << modified;
  struct Row {
    std::string since;
    int status;
    std::string body;
  };
  // An equal or later date means the file has not changed since, hence 304. An earlier date gets
  // the whole file, and so does one that cannot be parsed.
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
  // Port 0 lets the system pick a free port; the one chosen comes back in the result.
  Result<std::uint16_t> port = app.Start("127.0.0.1:0");
  ASSERT_TRUE(port);

  Result<client::Response> first = client::Fetch(*port, "GET", "/page.txt");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "first");
  dir_.Write("short/page.txt", "second");
  Result<client::Response> cached = client::Fetch(*port, "GET", "/page.txt");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->body, "first");
  std::string body;
  // Polls for up to 100 times 100 ms, ten times the cache duration, and stops at the first new
  // answer, so a slow machine does not fail the test.
  for (int i = 0; i < 100 && body != "second"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Result<client::Response> later = client::Fetch(*port, "GET", "/page.txt");
    ASSERT_TRUE(later);
    body = later->body;
  }
  EXPECT_EQ(body, "second");
}

}  // namespace
}  // namespace platform::http
