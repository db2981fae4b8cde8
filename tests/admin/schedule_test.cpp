// A published article dated after today stays hidden from readers until its
// day begins in the server's time zone, by a clock the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "tests/admin/admin.h"

namespace admintest {
namespace {

using testing::HasSubstr;
using testing::Not;

// 2027-07-01 00:00 at UTC+3, the server's zone here, is 2027-06-30 21:00 UTC.
constexpr std::int64_t kDayStart = 1814389200;
constexpr std::chrono::seconds kZone = std::chrono::hours(3);
constexpr const char* kLink = "/article/scheduled";

class ScheduledTest : public AdminTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(start(3600, {}, [this] {
      platform::Time now = platform::Time::FromUnix(now_.load());
      now.offset = kZone;
      return now;
    }));
    ASSERT_NO_FATAL_FAILURE(signIn());
    sql("INSERT INTO article (url, title, publish_time, text, preview_text, is_active) VALUES ('scheduled', "
        "'Будущая', '2027-07-01 00:00:00+00', 'Текст zephyr', 'Анонс zephyr', true)");
    sql("INSERT INTO article_tag (article_id, tag_id) SELECT a.id, t.id FROM article a, tag t WHERE a.url = "
        "'scheduled' AND t.url = 'go'");
  }

  std::atomic<std::int64_t> now_ = kDayStart - 24 * 3600;
};

TEST_F(ScheduledTest, HiddenFromReadersUntilItsDayBeginsThenShownWithoutAFlush) {
  // Each links to the article once it is out; the article page in its sidebar.
  const std::vector<std::string> paths = {
      "/", "/tag/go", "/feed.xml", "/tag/go/feed.xml", "/sitemap.xml", "/search?q=zephyr", "/article/first"};
  for (const std::string& path : paths) {
    const auto page = get(path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_THAT(page.body, Not(HasSubstr(kLink))) << path;
  }
  EXPECT_EQ(get(kLink).status, 404);
  EXPECT_THAT(get("/admin").body, HasSubstr("Запланирована на 1 июля 2027"));

  // A change behind the site's back shows only when the cached home page is loaded again.
  const std::string home = get("/").body;
  sql("UPDATE article SET title = 'Исправленная' WHERE url = 'first'");
  now_ = kDayStart - 1;
  EXPECT_EQ(get("/").body, home) << "the cached page holds until the day begins";
  EXPECT_EQ(get(kLink).status, 404);

  now_ = kDayStart;
  const std::string shown = get("/").body;
  EXPECT_THAT(shown, HasSubstr(kLink));
  EXPECT_THAT(shown, HasSubstr("Исправленная"));
  for (const std::string& path : paths) EXPECT_THAT(get(path).body, HasSubstr(kLink)) << path;
  const auto article = get(kLink);
  EXPECT_EQ(article.status, 200);
  EXPECT_THAT(article.body, HasSubstr("Будущая"));
  EXPECT_THAT(get("/admin").body, Not(HasSubstr("Запланирована")));
}

}  // namespace
}  // namespace admintest
