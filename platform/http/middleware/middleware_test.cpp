/*
 * Exercises the CORS, basic authentication, metrics and limiter middleware, mostly by starting a
 * real server on a local port and checking status, headers and body of its answers. Most tests
 * walk a table of rows and name the current row in a trace, so a failure tells which case broke.
 * Routes are registered before Start, and locals that handlers capture by reference are declared
 * before the app so that they outlive it. The limiter test replaces the clock, while the metrics
 * tests depend on the live /proc, and one of them needs an installed Chromium.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/base/base64.h"
#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/http/http.h"
#include "platform/http/middleware/basicauth.h"
#include "platform/http/middleware/cors.h"
#include "platform/http/middleware/limiter.h"
#include "platform/http/middleware/metrics.h"
#include "platform/http/test/app.h"
#include "platform/http/test/client.h"

namespace platform::http {
namespace {

namespace client = platform::http::testing;
using Headers = std::vector<std::pair<std::string, std::string>>;

std::unique_ptr<App> newApp() { return std::make_unique<App>(client::QuietConfig()); }

using client::MustFetch;
using client::Start;

// Calls the matching function directly, without a server. An empty expected value means that the
// origin is not allowed.
TEST(Cors, PicksTheAllowedOrigin) {
  struct Row {
    std::string origins, origin, allowed;
  };
  const Row rows[] = {
      {"*", "https://a.com", "*"},
      {"*", "", "*"},
      {"https://a.com,https://*.example.com", "https://a.com", "https://a.com"},
      {"https://a.com,https://*.example.com", "https://api.example.com", "https://api.example.com"},
      {"https://a.com,https://*.example.com", "https://a.b-c.example.com", "https://a.b-c.example.com"},
      {"https://a.com,https://*.example.com", "https://API.Example.COM", "https://API.Example.COM"},
      {"https://a.com,https://*.example.com", "https://example.com", ""},
      {"https://a.com,https://*.example.com", "https://.example.com", ""},
      {"https://a.com,https://*.example.com", "https://a..example.com", ""},
      {"https://a.com,https://*.example.com", "http://api.example.com", ""},
      {"https://a.com,https://*.example.com", "https://api.example.com:8443", ""},
      {"https://a.com,https://*.example.com", "https://x_y.example.com", ""},
      {"https://a.com,https://*.example.com", "https://evil.com/.example.com", ""},
      {"https://a.com,https://*.example.com", "https://a.com.evil.com", ""},
      {"https://a.com,https://*.example.com", "", ""},
      {"https://*.example.com:8443", "https://api.example.com:8443", "https://api.example.com:8443"},
      {"https://api.*.com", "https://api.example.com", ""},
      {"https://a.com,*", "https://b.com", "*"},
      {"*,https://b.com", "https://b.com", "*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.origins + " / " + row.origin);
    EXPECT_EQ(cors::AllowedOrigin(row.origins, row.origin), row.allowed);
  }
}

TEST(Cors, AnswersEveryOptionsRequestAndMarksTheOthers) {
  // Atomic because the handler and the test body may run on different threads.
  std::atomic<int> reached = 0;
  auto app = newApp();
  app->Use(cors::New());
  app->All("/anything", [&](Ctx& c) {
    ++reached;
    return c.SendString("route");
  });
  // The second app has every option set. The blanks in its lists are deliberate: the rows expect
  // "GET,POST" back and the origins matched without them. Its route does not touch the counter.
  auto listed = newApp();
  listed->Use(cors::New({.allowOrigins = " https://a.com , https://*.example.com ",
                         .allowMethods = " GET, POST ",
                         .allowHeaders = "X-Fixed",
                         .exposeHeaders = "X-Total",
                         .allowCredentials = true,
                         .maxAge = 600}));
  listed->Get("/anything", [](Ctx& c) { return c.SendString("route"); });
  const std::uint16_t open = Start(*app);
  const std::uint16_t strict = Start(*listed);

  // An OPTIONS answer varies with the requested method and headers too, while a plain GET varies
  // with the origin only.
  const std::string allVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
  struct Row {
    std::string name;
    std::uint16_t port;
    std::string method;
    Headers headers;
    int status;
    Headers expected;  // headers that must be there, "" for absent
  };
  // With the default settings the requested headers are echoed; with allowHeaders set, "X-Token"
  // is asked for and "X-Fixed" comes back. Method and age headers belong to the OPTIONS answer, so
  // the GET row expects no Access-Control-Allow-Methods.
  const Row rows[] = {
      {"GET with an origin",
       open,
       "GET",
       {{"Origin", "https://a.com"}},
       200,
       {{"Vary", "Origin"}, {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Methods", ""}}},
      {"GET without an origin",
       open,
       "GET",
       {},
       200,
       {{"Vary", "Origin"}, {"Access-Control-Allow-Origin", "*"}}},
      {"preflight",
       open,
       "OPTIONS",
       {{"Origin", "https://a.com"}, {"Access-Control-Request-Headers", "X-Token, Content-Type"}},
       204,
       {{"Vary", allVary},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET,POST,HEAD,PUT,DELETE,PATCH"},
        {"Access-Control-Allow-Headers", "X-Token, Content-Type"},
        {"Access-Control-Max-Age", ""},
        {"Content-Type", ""},
        {"Content-Length", ""}}},
      {"OPTIONS without an origin",
       open,
       "OPTIONS",
       {},
       204,
       {{"Vary", allVary}, {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", ""}}},
      {"listed origin",
       strict,
       "GET",
       {{"Origin", "https://api.example.com"}},
       200,
       {{"Access-Control-Allow-Origin", "https://api.example.com"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Expose-Headers", "X-Total"}}},
      {"unlisted origin",
       strict,
       "GET",
       {{"Origin", "https://evil.com"}},
       200,
       {{"Access-Control-Allow-Origin", ""}}},
      {"listed preflight",
       strict,
       "OPTIONS",
       {{"Origin", "https://a.com"}, {"Access-Control-Request-Headers", "X-Token"}},
       204,
       {{"Access-Control-Allow-Origin", "https://a.com"},
        {"Access-Control-Allow-Methods", "GET,POST"},
        {"Access-Control-Allow-Headers", "X-Fixed"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Max-Age", "600"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const client::Response response = MustFetch(row.port, row.method, "/anything", row.headers);
    EXPECT_EQ(response.status, row.status);
    // A 204 carries no body; every other row has to reach the route, even with an unlisted origin,
    // since the middleware marks such a request and does not refuse it.
    EXPECT_EQ(response.body, row.status == 204 ? "" : "route");
    for (const auto& [name, value] : row.expected) EXPECT_EQ(response.Header(name), value) << name;
  }
  // The unlisted origin still gets the header, with empty text.
  EXPECT_TRUE(MustFetch(strict, "GET", "/anything", {{"Origin", "https://evil.com"}})
                  .Has("Access-Control-Allow-Origin"));
  // A preflight to a path without any route is answered all the same.
  EXPECT_EQ(MustFetch(open, "OPTIONS", "/no/such/route").status, 204);
  // Only the two GET rows on the open port count. The OPTIONS requests are answered before the
  // route.
  EXPECT_EQ(reached, 2);
}

// Runs the check as a route's first handler, so a refused request must never show the page behind
// it.
TEST(BasicAuth, GuardsTheMetricsPage) {
  auto app = newApp();
  app->Get("/metrics", basicauth::New({.users = {{"admin", "s3cret"}}}),
           metrics::New({.title = "example.org <metrics>"}));
  // The route answers with the name that the middleware left in the request's "username" value,
  // which shows who was let in.
  app->Get("/who", basicauth::New({.users = {{"admin", "s3cret"}, {"ann", "pw"}}}),
           [](Ctx& c) { return c.SendString(std::any_cast<std::string>(*c.Locals("username"))); });
  // Entries with an empty name or an empty password are configured on purpose; the last three rows
  // expect that they admit nobody.
  app->Get("/unsafe", basicauth::New({.users = {{"", ""}, {"nopass", ""}, {"", "noname"}}}),
           [](Ctx& c) { return c.SendString("in"); });
  const std::uint16_t port = Start(*app);

  const std::string good = "Basic " + platform::base64::Encode("admin:s3cret");
  struct Row {
    std::string name, method, target, authorization, accept;
    int status;
    std::string type;
  };
  // The scheme's letter case is free and the character after "Basic" may be anything, but name and
  // password have to match exactly, so one character less or more is refused. The HEAD row carries
  // good credentials: its 405 comes from the metrics handler, past the check.
  const Row rows[] = {
      {"no credentials", "GET", "/metrics", "", "", 401, "text/plain; charset=utf-8"},
      {"HTML", "GET", "/metrics", good, "text/html", 200, "text/html; charset=utf-8"},
      {"JSON", "GET", "/metrics", "bAsIc " + platform::base64::Encode("admin:s3cret"), "application/json",
       200, "application/json"},
      {"JSON with more", "GET", "/metrics", good, "application/json, text/plain", 200,
       "text/html; charset=utf-8"},
      {"any sixth character", "GET", "/metrics", "Basic:" + platform::base64::Encode("admin:s3cret"), "", 200,
       "text/html; charset=utf-8"},
      {"HEAD", "HEAD", "/metrics", good, "", 405, "text/plain; charset=utf-8"},
      {"wrong password", "GET", "/metrics", "Basic " + platform::base64::Encode("admin:s3cre"), "", 401,
       "text/plain; charset=utf-8"},
      {"longer password", "GET", "/metrics", "Basic " + platform::base64::Encode("admin:s3cret "), "", 401,
       "text/plain; charset=utf-8"},
      {"wrong user", "GET", "/metrics", "Basic " + platform::base64::Encode("Admin:s3cret"), "", 401,
       "text/plain; charset=utf-8"},
      {"no colon", "GET", "/metrics", "Basic " + platform::base64::Encode("admins3cret"), "", 401,
       "text/plain; charset=utf-8"},
      {"not base64", "GET", "/metrics", "Basic !!!!", "", 401, "text/plain; charset=utf-8"},
      {"unpadded", "GET", "/metrics", "Basic YWRtaW46czNjcmV0IA", "", 401, "text/plain; charset=utf-8"},
      {"other scheme", "GET", "/metrics", "Bearer " + platform::base64::Encode("admin:s3cret"), "", 401,
       "text/plain; charset=utf-8"},
      {"empty user and password", "GET", "/unsafe", "Basic " + platform::base64::Encode(":"), "", 401,
       "text/plain; charset=utf-8"},
      {"empty password", "GET", "/unsafe", "Basic " + platform::base64::Encode("nopass:"), "", 401,
       "text/plain; charset=utf-8"},
      {"empty user", "GET", "/unsafe", "Basic " + platform::base64::Encode(":noname"), "", 401,
       "text/plain; charset=utf-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Headers headers;
    // An empty column means that the header is not sent at all, which differs from sending it
    // empty.
    if (!row.authorization.empty()) headers.emplace_back("Authorization", row.authorization);
    if (!row.accept.empty()) headers.emplace_back("Accept", row.accept);
    const client::Response response = MustFetch(port, row.method, row.target, headers);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.Header("Content-Type"), row.type);
    if (row.status == 401) {
      // Each refusal looks the same, so the answer does not tell a wrong name from a wrong
      // password or a malformed header.
      EXPECT_EQ(response.Header("WWW-Authenticate"), "basic realm=Restricted");
      EXPECT_EQ(response.body, "Unauthorized");
    }
    if (row.type == "text/html; charset=utf-8") {
      // The angle brackets of the configured title have to arrive escaped.
      EXPECT_NE(response.body.find("<title>example.org &lt;metrics&gt;</title>"), std::string::npos);
      EXPECT_NE(response.body.find("fetch(location.pathname, {headers: {Accept: 'application/json'}"),
                std::string::npos);
      // The default period of 3 seconds, in the milliseconds that setInterval takes.
      EXPECT_NE(response.body.find("const refresh = 3000;"), std::string::npos);
    }
  }
  // The second configured user gets in as well, and the value holds that user's name, not the
  // first one's.
  EXPECT_EQ(
      MustFetch(port, "GET", "/who", {{"Authorization", "Basic " + platform::base64::Encode("ann:pw")}}).body,
      "ann");
}

TEST(Metrics, ReportsProcessAndSystemStatistics) {
  auto app = newApp();
  app->Get("/metrics", metrics::New({.title = "m", .refresh = std::chrono::seconds(1)}));
  const std::uint16_t port = Start(*app);

  // The first sample predates the server; later ones see the listener and
  // both ends of this idle connection.
  Result<client::Client> idle = client::Client::Connect(port);
  ASSERT_TRUE(idle);
  nlohmann::json stats;
  // Waits for a later sample instead of sleeping a fixed time: 100 tries with 100 ms between them
  // leave about 10 seconds, against a period of 1 second.
  for (int i = 0; i < 100; ++i) {
    const client::Response response = MustFetch(port, "GET", "/metrics", {{"Accept", "application/json"}});
    ASSERT_EQ(response.status, 200);
    stats = nlohmann::json::parse(response.body);
    if (stats["pid"]["conns"].get<int>() >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Repeated after the loop, which also ends when its tries run out.
  EXPECT_GE(stats["pid"]["conns"].get<int>(), 3);
  EXPECT_TRUE(stats["pid"]["cpu"].is_number());
  EXPECT_GT(stats["pid"]["ram"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(stats["os"]["cpu"].is_number());
  EXPECT_GT(stats["os"]["ram"].get<std::uint64_t>(), 0u);
  EXPECT_GT(stats["os"]["total_ram"].get<std::uint64_t>(), stats["os"]["ram"].get<std::uint64_t>());
  EXPECT_TRUE(stats["os"]["load_avg"].is_number());
  // The process's sockets are matched against the system's own table, so in one sample the system
  // count should not be the smaller one.
  EXPECT_GE(stats["os"]["conns"].get<int>(), stats["pid"]["conns"].get<int>());
  // The sizes pin the exact set of keys, so an added field fails here until the numbers are
  // updated.
  EXPECT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats["pid"].size(), 3u);
  EXPECT_EQ(stats["os"].size(), 5u);
  EXPECT_EQ(MustFetch(port, "POST", "/metrics").status, 405);
}

TEST(Metrics, DashboardShowsTheStatisticsInABrowser) {
  const char* configured = std::getenv("TEST_CHROMIUM");
  // An unset and an empty variable both fall back to the usual path.
  const std::string chromium = configured && *configured ? configured : "/usr/bin/chromium";
  // A missing browser fails the test instead of skipping it.
  ASSERT_EQ(::access(chromium.c_str(), X_OK), 0) << chromium << " is missing: apt-get install chromium";
  auto app = newApp();
  app->Get("/metrics", metrics::New({.title = "browser metrics"}));
  const std::uint16_t port = Start(*app);

  // A fresh profile directory keeps the run apart from any other browser session and its cached
  // state.
  const platform::TempDir profile("http-chromium");
  const std::string dom =
      platform::RunProcess({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--user-data-dir=" + profile.Path().string(), "--virtual-time-budget=8000",
                            "--dump-dom", "http://127.0.0.1:" + std::to_string(port) + "/metrics"},
                           {.timeout = std::chrono::seconds(120)})
          .out;
  EXPECT_NE(dom.find("<title>browser metrics</title>"), std::string::npos) << dom;
  // Filled in from the JSON: memory in bytes units, no error line.
  EXPECT_NE(dom.find("MB</td>"), std::string::npos) << dom;
  // The paragraph is also empty before the first poll, so this only rules out a failed one; the
  // memory cell above shows that figures arrived.
  EXPECT_NE(dom.find("<p id=\"status\"></p>"), std::string::npos) << dom;
}

// Time stands still unless the test moves it, so the seconds left can be compared exactly. The
// rows build on each other: the window opened at 1000 is still in force when the table starts.
TEST(Limiter, CountsAFixedWindowPerClient) {
  std::atomic<std::int64_t> now = 1000;
  std::atomic<int> reached = 0;
  auto app = newApp();
  // Registered for all methods, so that GET and POST draw on one count. No key is given, and the
  // requests from this one client share a window.
  app->All(
      "/login",
      limiter::New({.max = 10, .expiration = std::chrono::seconds(30), .now = [&] { return now.load(); }}),
      [&](Ctx& c) {
        ++reached;
        return c.SendString("login");
      });
  app->Get("/keyed",
           limiter::New({.max = 1,
                         .key = [](Ctx& c) { return std::string(c.Get("X-Client")); },
                         .now = [&] { return now.load(); }}),
           [](Ctx& c) { return c.SendString("keyed"); });
  const std::uint16_t port = Start(*app);

  // Uses up the limit of 10: the first answer reports 9 remaining, the tenth 0. The reset value is
  // the seconds left, 30 throughout because the clock does not move.
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    const client::Response response = MustFetch(port, i % 2 ? "GET" : "POST", "/login");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("X-RateLimit-Limit"), "10");
    EXPECT_EQ(response.Header("X-RateLimit-Remaining"), std::to_string(10 - i));
    EXPECT_EQ(response.Header("X-RateLimit-Reset"), "30");
  }
  struct Row {
    std::int64_t at;
    int status;
    std::string retryAfter, remaining, reset;
  };
  // The window runs from 1000 up to 1030. At 1010 there are 20 seconds left and at 1029 one; at
  // 1030 a new window opens and counts this request, leaving 9, and at 1031 the next leaves 8 with
  // 29 seconds to go. Refused answers carry Retry-After but none of the rate headers checked here.
  const Row rows[] = {
      {1000, 429, "30", "", ""},  {1010, 429, "20", "", ""},  {1029, 429, "1", "", ""},
      {1030, 200, "", "9", "30"}, {1031, 200, "", "8", "29"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at);
    now = row.at;
    const client::Response response = MustFetch(port, "GET", "/login");
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.status == 429 ? "Too Many Requests" : "login");
    EXPECT_EQ(response.Header("Retry-After"), row.retryAfter);
    EXPECT_EQ(response.Header("X-RateLimit-Remaining"), row.remaining);
    EXPECT_EQ(response.Header("X-RateLimit-Reset"), row.reset);
  }
  // Ten requests in the first window and two in the second; the three refused ones never got to
  // the route.
  EXPECT_EQ(reached, 12);

  // With a limit of 1 per X-Client value, "b" is not affected by "a", while the second "a" is
  // refused although all three come from the same address.
  EXPECT_EQ(MustFetch(port, "GET", "/keyed", {{"X-Client", "a"}}).status, 200);
  EXPECT_EQ(MustFetch(port, "GET", "/keyed", {{"X-Client", "b"}}).status, 200);
  EXPECT_EQ(MustFetch(port, "GET", "/keyed", {{"X-Client", "a"}}).status, 429);
}

}  // namespace
}  // namespace platform::http
