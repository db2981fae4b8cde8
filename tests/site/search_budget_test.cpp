// Searches against a real PostgreSQL under load from many client addresses:
// the share of the database they may take, the time they may run, and the
// page a reader gets when either runs out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/testing/temp_dir.h"
#include "platform/http/form.h"
#include "platform/http/test/client.h"
#include "tests/site/site.h"

namespace sitetest {
namespace {

namespace client = platform::http::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kBusy =
    "<p class=\"empty\">Поиск сейчас перегружен. Повторите запрос через несколько секунд.</p>";

// Thirty words that every generated article has.
constexpr std::string_view kThirtyWords =
    "сервер держит соединения открытыми пока клиент уйдёт отвечает каждый запрос памяти страница собрана "
    "автор меняет статью кэш очищается первая загрузка собирает страницу заново базы данных абзац заметки "
    "измеряйте нагрузкой сравнивайте";

std::string searchPath(std::string_view query) {
  return "/search?q=" + platform::http::form::EscapePathSegment(query);
}

// Whether `response` is the search page that asks the reader to try again shortly.
testing::AssertionResult toldToRetry(const client::Response& response) {
  if (response.status != 503) return testing::AssertionFailure() << "status " << response.status;
  if (response.Header("Retry-After") != "5") {
    return testing::AssertionFailure() << "Retry-After: " << response.Header("Retry-After");
  }
  if (response.body.find(kBusy) == std::string::npos) return testing::AssertionFailure() << response.body;
  return testing::AssertionSuccess();
}

// The real templates, for the page a reader sees.
class SearchBudgetTest : public testing::Test {
 protected:
  void SetUp() override {
    project_ =
        std::make_unique<testsupport::ProjectCopy>("search-budget", BLOG_SOURCE_DIR "/internal/templates");
    auto db = testsupport::NewDatabase();
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
  }

  void start(const std::string& extra) {
    auto blog = Blog::Start(DatabaseConfig(*db_) + testsupport::kSigningKeyLine + extra);
    ASSERT_TRUE(blog) << blog.error().Text();
    blog_ = std::move(*blog);
  }

  std::string admin(const std::string& sql) {
    auto result = db_->Exec(sql);
    EXPECT_TRUE(result) << result.error().Text();
    return result.value_or("");
  }

  std::unique_ptr<testsupport::ProjectCopy> project_;
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<Blog> blog_;
};

TEST_F(SearchBudgetTest, SearchesFromManyAddressesLeaveTheDatabaseToThePages) {
  ASSERT_NO_FATAL_FAILURE(AllowManyDescriptors());
  std::string content = platform::ReadFile(BLOG_SOURCE_DIR "/bench/content.sql");
  for (std::size_t n = content.find(":n"); n != std::string::npos; n = content.find(":n", n))
    content.replace(n, 2, "3000");
  admin(content);
  ASSERT_NO_FATAL_FAILURE(start("DB_MAX_OPEN_CONNS=20\n"));
  constexpr int kShare = 5;  // a quarter of the pool
  const auto port = static_cast<std::uint16_t>(blog_->Port());

  // Every client its own address, so that the limit per address lets each one through.
  constexpr int kClients = 250;
  std::vector<client::Client> searches;
  for (int i = 0; i < kClients; ++i) {
    auto connection = client::Client::Connect(port, 60s, "127.0.0." + std::to_string(2 + i));
    ASSERT_TRUE(connection) << connection.error().Text();
    searches.push_back(std::move(*connection));
  }
  const std::string request = client::Request("GET", searchPath(kThirtyWords));
  for (client::Client& search : searches) ASSERT_TRUE(search.Send(request));
  std::atomic<int> answered = 0;
  std::vector<client::Response> responses(kClients);
  std::thread reader([&] {
    for (int i = 0; i < kClients; ++i) {
      if (auto response = searches[i].Read()) responses[i] = std::move(*response);
      ++answered;
    }
  });

  // Meanwhile a page that needs the database answers at once.
  int probes = 0;
  int mostSearching = 0;
  const auto sent = Clock::now();
  while (answered < kClients && Clock::now() - sent < 60s) {
    const auto asked = Clock::now();
    const auto page = blog_->Get("/article/missing-" + std::to_string(probes));
    EXPECT_EQ(page.status, 404) << "while " << answered << " searches were answered";
    EXPECT_LT(Clock::now() - asked, kAtOnce) << "while " << answered << " searches were answered";
    const std::string searching = admin(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' "
        "AND pid <> pg_backend_pid() AND query LIKE '%websearch_to_tsquery%'");
    mostSearching = std::max(mostSearching, std::stoi(searching.empty() ? "0" : searching));
    ++probes;
    std::this_thread::sleep_for(20ms);
  }
  reader.join();
  // How many probes fit in depends on the machine; one at least ran among the searches.
  EXPECT_GE(probes, 1);
  EXPECT_LE(mostSearching, kShare);

  int found = 0;
  int busy = 0;
  for (int i = 0; i < kClients; ++i) {
    if (responses[i].status == 200) {
      ++found;
      EXPECT_THAT(responses[i].body, testing::HasSubstr("<ol class=\"search-results\">")) << i;
    } else {
      EXPECT_TRUE(toldToRetry(responses[i])) << i;
      ++busy;
    }
  }
  EXPECT_GE(found, kShare) << "searches keep being served";
  EXPECT_GT(busy, 0) << "searches beyond the share wait only a moment";
}

TEST_F(SearchBudgetTest, ASearchThatFindsTheShareTakenOrRunsOutOfTimeIsToldToRetry) {
  admin(kContent);
  // One connection for searches, a quarter of four, and a statement timeout
  // far beyond the search's own.
  ASSERT_NO_FATAL_FAILURE(start("DB_MAX_OPEN_CONNS=4\nDB_STATEMENT_TIMEOUT=60\n"));
  const auto port = static_cast<std::uint16_t>(blog_->Port());
  const std::string path = searchPath("текст");
  ASSERT_EQ(blog_->Get(path).status, 200) << "the pool's connection has the search prepared now";

  auto locker = db_->Pool()->Begin(platform::Context::Background());
  ASSERT_TRUE(locker) << locker.error().Text();
  ASSERT_TRUE(locker->Exec(platform::Context::Background(), "LOCK TABLE article IN ACCESS EXCLUSIVE MODE"));
  auto stuck = client::Client::Connect(port, 30s, "127.0.0.2");
  ASSERT_TRUE(stuck) << stuck.error().Text();
  ASSERT_TRUE(stuck->Send(client::Request("GET", path)));
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    waiting =
        admin("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = 'article'::regclass") == "1";
    if (!waiting) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(waiting) << "the search waits for the table";

  EXPECT_TRUE(toldToRetry(blog_->Get(path))) << "the only slot stays taken";
  auto late = stuck->Read();
  ASSERT_TRUE(late) << late.error().Text();
  EXPECT_TRUE(toldToRetry(*late)) << "the search ran out of its time";

  ASSERT_TRUE(locker->Rollback());
  EXPECT_EQ(blog_->Get(path).status, 200);
}

}  // namespace
}  // namespace sitetest
