// Behind a reverse proxy: the sign-in limiter and the access log see the
// client the proxy forwards, and only when the proxy is trusted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/admin/admin.h"
#include "tests/support/blog.h"
#include "tests/support/postgres.h"

namespace {

namespace fs = std::filesystem;

// Each request carries two forwarded addresses, and the last one is expected to count as the
// client when the peer is trusted. The peer is the test itself, on the loopback address.
TEST(BehindAProxy, TheSignInLimiterAndTheAccessLogSeeTheForwardedClient) {
  const auto project = admintest::EnterProject();
  auto db = testsupport::NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  struct Row {
    const char* name;
    const char* trusted;
    int second;  // the status of the first request of another client after ten of one
    std::map<std::string, int> logged;
  };
  for (const Row& row : {
           // Ten requests and the refused eleventh make 11 log lines for the first client, and the
           // second client's one request still gets 200. In the untrusted row all 12 belong to the
           // loopback peer, so the last is refused as well.
           Row{"a trusted proxy", "127.0.0.1, ::1", 200, {{"198.51.100.7", 11}, {"2001:db8::8", 1}}},
           Row{"an untrusted peer", "10.0.0.0/8", 429, {{"127.0.0.1", 12}}},
       }) {
    SCOPED_TRACE(row.name);
    const fs::path log = fs::current_path() / "access.log";
    // Both rows use the same path, so lines left from the row before must not reach the counts.
    fs::remove(log);
    {
      // The blog lives only in this block and is gone before the log is read.
      auto blog =
          testsupport::Blog::Start(testsupport::DatabaseConfig(**db) + testsupport::kSigningKeyLine +
                                   "TRUSTED_PROXIES=" + row.trusted + "\nACCESS_LOG=" + log.string() + "\n");
      ASSERT_TRUE(blog) << blog.error().Text();
      auto signIn = [&](const std::string& client) {
        return (*blog)
            ->Fetch({.path = "/admin/login", .headers = {{"X-Forwarded-For", "203.0.113.1, " + client}}})
            .status;
      };
      for (int i = 0; i < 10; ++i) ASSERT_EQ(signIn("198.51.100.7"), 200) << i;
      EXPECT_EQ(signIn("198.51.100.7"), 429);
      EXPECT_EQ(signIn("2001:db8::8"), row.second);
    }
    std::ifstream in(log);
    std::map<std::string, int> clients;
    // The client is the text before the first space; a line without a space would count whole.
    for (std::string line; std::getline(in, line);) ++clients[line.substr(0, line.find(' '))];
    EXPECT_EQ(clients, row.logged);
  }
}

TEST(BehindAProxy, AMalformedTrustedProxiesKeyStopsTheStart) {
  const auto project = admintest::EnterProject();
  auto db = testsupport::NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  // The first entry is well formed, so the error has to name the second one alone.
  auto blog = testsupport::Blog::Start(testsupport::DatabaseConfig(**db) + testsupport::kSigningKeyLine +
                                       "TRUSTED_PROXIES=10.0.0.0/8, proxy.local\n");
  ASSERT_FALSE(blog);
  EXPECT_EQ(blog.error().Text(),
            "TRUSTED_PROXIES: \"proxy.local\" is neither an IP address nor a CIDR range");
}

}  // namespace
