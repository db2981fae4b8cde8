/*
 * Tests the origin comparison directly, and then the handler through a running server with raw
 * HTTP requests, so that the headers under test are sent exactly as written.
 */
#include "platform/http/middleware/sameorigin.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/http/http.h"
#include "platform/http/test/client.h"

namespace platform::http::sameorigin {
namespace {

namespace client = platform::http::testing;

// The url column plays the Origin or Referer, while scheme and host describe the server's own
// side.
TEST(SameOrigin, ComparesSchemeHostAndPort) {
  struct Row {
    std::string name, url, scheme, host;
    bool same;
  };
  // A default port is dropped on either side, but only for its own scheme: ":80" equals no port
  // under http and differs under https. The text before an "@" is not the host, so such a url
  // fails even where the real host matches.
  const Row rows[] = {
      {"equal", "http://blog.example", "http", "blog.example", true},
      {"letter case", "HTTP://Blog.Example", "http", "blog.EXAMPLE", true},
      {"referer path and query", "http://blog.example/admin/tag?x=1#top", "http", "blog.example", true},
      {"explicit port", "http://blog.example:8080", "http", "blog.example:8080", true},
      {"default http port in the url", "http://blog.example:80/", "http", "blog.example", true},
      {"default https port in the host", "https://blog.example", "https", "blog.example:443", true},
      {"query right after the host", "http://blog.example?x", "http", "blog.example", true},
      {"other host", "http://evil.example", "http", "blog.example", false},
      {"other scheme", "https://blog.example", "http", "blog.example", false},
      {"other port", "http://blog.example:8080", "http", "blog.example", false},
      {"port 80 is not the https default", "https://blog.example:80", "https", "blog.example", false},
      {"suffix of the host", "http://blog.example.evil.example", "http", "blog.example", false},
      {"user information", "http://blog.example@evil.example", "http", "evil.example", false},
      {"opaque origin", "null", "http", "blog.example", false},
      {"no scheme", "//blog.example", "http", "blog.example", false},
      {"no host", "http:///admin", "http", "", false},
      {"no Host header", "http://blog.example", "http", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SameOrigin(row.url, row.scheme, row.host), row.same) << row.name;
  }
}

// Sends state-changing and harmless methods with various origin headers, and checks both the
// status and whether the route ran.
TEST(SameOrigin, RefusesStateChangesFromOtherSites) {
  http::Config config;
  config.disableStartupMessage = true;
  config.ioThreads = 1;
  App app(std::move(config));
  std::atomic<int> reached = 0;
  app.Use(New({.scheme = "https"}));
  // All also takes HEAD and OPTIONS, so a 403 for OPTIONS must come from the middleware and not
  // from a lacking route.
  app.All("/", [&reached](Ctx& c) {
    ++reached;
    return c.SendString("changed");
  });
  const Result<std::uint16_t> port = app.Start("127.0.0.1:0");
  ASSERT_TRUE(port) << port.error().Text();

  struct Row {
    std::string name, method, headers;
    int status;
  };
  // A cross-site mark refuses the request even with the own Origin, in any letter case, whereas
  // same-site leaves the decision to Origin. If Origin is present, a friendly Referer does not
  // help. GET and HEAD pass whatever the headers say.
  const Row rows[] = {
      {"no origin headers", "POST", "", 200},
      {"own origin", "POST", "Origin: https://blog.example\r\n", 200},
      {"own referer", "DELETE", "Referer: https://blog.example/admin/\r\n", 200},
      {"same-origin fetch", "PUT", "Sec-Fetch-Site: same-origin\r\n", 200},
      {"same-site fetch from the own origin", "POST",
       "Sec-Fetch-Site: same-site\r\nOrigin: https://blog.example\r\n", 200},
      {"foreign origin on GET", "GET", "Origin: https://evil.example\r\nSec-Fetch-Site: cross-site\r\n", 200},
      {"foreign origin on HEAD", "HEAD", "Origin: https://evil.example\r\n", 200},
      {"foreign origin", "POST", "Origin: https://evil.example\r\n", 403},
      {"own host over plain http", "POST", "Origin: http://blog.example\r\n", 403},
      {"opaque origin", "POST", "Origin: null\r\n", 403},
      {"foreign referer", "PATCH", "Referer: https://evil.example/blog.example\r\n", 403},
      {"the origin decides over the referer", "POST",
       "Origin: https://evil.example\r\nReferer: https://blog.example/\r\n", 403},
      {"cross-site fetch from the own origin", "POST",
       "Sec-Fetch-Site: Cross-Site\r\nOrigin: https://blog.example\r\n", 403},
      {"foreign origin on OPTIONS", "OPTIONS", "Origin: https://evil.example\r\n", 403},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<client::Client> connection = client::Client::Connect(*port);
    ASSERT_TRUE(connection);
    // The counter runs on across the rows, so each row compares with its value before the request.
    const int before = reached;
    Result<client::Response> response = connection->Roundtrip(
        row.method + " / HTTP/1.1\r\nHost: Blog.Example:443\r\nContent-Length: 0\r\n" + row.headers + "\r\n",
        row.method == "HEAD");
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status, row.status);
    EXPECT_EQ(reached - before, row.status == 200 ? 1 : 0);
    if (row.status == 403) {
      EXPECT_EQ(response->body, "Forbidden");
    }
  }
}

}  // namespace
}  // namespace platform::http::sameorigin
