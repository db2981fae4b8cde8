// The site while its database hangs: PostgreSQL stopped with SIGSTOP, so it
// takes connections and requests and never answers, under hundreds of
// requests that need it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/http/test/client.h"
#include "tests/site/site.h"

namespace sitetest {
namespace {

namespace client = platform::http::testing;
using Clock = std::chrono::steady_clock;

// Warms the cache, freezes PostgreSQL, leaves 500 requests hanging on it and meanwhile probes what
// needs no database. Then it checks how the hanging requests ended and that the site recovers
// after the thaw.
TEST(FrozenDatabaseTest, CachedPagesAndFilesKeepAnsweringAndTheRestEndsAtTheLimits) {
  // The blog runs in this process, so a stalled connection takes a descriptor at both ends: 500 of
  // them need 1,000 before any file or database connection.
  ASSERT_NO_FATAL_FAILURE(AllowManyDescriptors());
  const auto project = EnterSite(true);
  auto site = StartContentCluster();
  ASSERT_TRUE(site) << site.error().Text();
  // With 500 requests for 20 connections, at least 480 are left without one, so both the statement
  // limit and the wait limit come into play.
  auto blog = Blog::Start(DatabaseConfig(*site->db) + testsupport::kSigningKeyLine +
                          "DB_MAX_OPEN_CONNS=20\nDB_STATEMENT_TIMEOUT=2\nDB_WAIT_TIMEOUT=2\n");
  ASSERT_TRUE(blog) << blog.error().Text();
  const auto port = static_cast<std::uint16_t>((*blog)->Port());
  // Has to come before the freeze: this request puts the page in the cache, and its body is what
  // the probes compare with.
  const std::string cached = (*blog)->Get("/").body;
  ASSERT_EQ((*blog)->Get("/robots.txt").status, 200);

  ASSERT_TRUE(site->cluster->Freeze());
  constexpr int kStalled = 500;
  std::vector<client::Client> stalled;
  for (int i = 0; i < kStalled; ++i) {
    auto connection = client::Client::Connect(port, std::chrono::seconds(60));
    ASSERT_TRUE(connection) << connection.error().Text();
    // The addresses differ, so no request can be answered with what another one got.
    ASSERT_TRUE(connection->Send(client::Request("GET", "/article/missing-" + std::to_string(i))));
    stalled.push_back(std::move(*connection));
  }
  std::atomic<int> answered = 0;
  std::vector<int> statuses(kStalled);
  std::vector<std::string> texts(kStalled);
  const auto sent = Clock::now();
  Clock::time_point lastAnswer;
  // Only `answered` is read while this thread runs, so it alone is atomic; the rest is read after
  // join. Until then the test uses EXPECT, since an ASSERT would return with the thread still
  // joinable and end the process.
  std::thread reader([&] {
    for (int i = 0; i < kStalled; ++i) {
      auto response = stalled[i].Read();
      statuses[i] = response ? response->status : 0;
      texts[i] = response ? Value(response->body, "text") : response.error().Text();
      ++answered;
    }
    lastAnswer = Clock::now();
  });

  // Meanwhile every cached page and static file answers at once.
  int probes = 0;
  while (answered < kStalled && Clock::now() - sent < std::chrono::seconds(40)) {
    for (const char* path : {"/", "/robots.txt"}) {
      const auto start = Clock::now();
      const auto response = (*blog)->Get(path);
      const auto took = Clock::now() - start;
      EXPECT_EQ(response.status, 200) << path;
      EXPECT_LT(took, kAtOnce) << path << " while " << answered << " stalled requests were answered";
      if (std::string_view(path) == "/") {
        EXPECT_EQ(response.body, cached);
      }
    }
    ++probes;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  reader.join();
  // Shows that the probes really overlapped the stall. If the requests failed at once, the loop
  // would end after a few rounds and prove little.
  EXPECT_GT(probes, 10);
  // Each stalled request ends at a limit, in the internal-error page.
  for (int i = 0; i < kStalled; ++i) {
    EXPECT_EQ(statuses[i], 500) << i;
    EXPECT_EQ(texts[i], "Внутренняя ошибка сервера, идем исправлять...") << i;
  }
  EXPECT_LT(lastAnswer - sent, std::chrono::seconds(30));

  // Once the database answers again, so does the site, without a restart.
  ASSERT_TRUE(site->cluster->Thaw());
  // The first requests after the thaw may still fail, so it retries for up to 20 seconds. This
  // test has not asked for the article before.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  testsupport::HttpResponse article;
  do {
    article = (*blog)->Get("/article/newest");
  } while (article.status != 200 && Clock::now() < deadline);
  EXPECT_EQ(article.status, 200);
  // The same address got 500 during the freeze, so that failure was not kept.
  EXPECT_EQ((*blog)->Get("/article/missing-0").status, 404);
  blog->reset();
}

}  // namespace
}  // namespace sitetest
