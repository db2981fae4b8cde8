// The reader's pages and the error handler, through the real server set-up,
// a real PostgreSQL and a real SMTP server. The page templates of this folder
// print their render values one per line.
#include "tests/site/site.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ranges>
#include <regex>
#include <thread>

#include "platform/http/test/client.h"
#include "platform/smtp/testing/peer.h"

namespace sitetest {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

TEST_F(SiteTest, HomePageListsThePublishedArticlesNewestFirst) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto page = blog_->Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  // ElementsAre fixes the whole list and its order, so a render value added to or dropped from the
  // page fails here even when its own text is not checked below.
  EXPECT_THAT(Lines(page.body, "key="), ElementsAre("articles", "canonical", "headDescription",
                                                    "headKeywords", "headTitle", "openGraph", "pageTitle"));
  EXPECT_EQ(Value(page.body, "headTitle"), kHeadTitle);
  EXPECT_EQ(Value(page.body, "headDescription"), "список статей");
  EXPECT_EQ(Value(page.body, "headKeywords"),
            "Нордвальд, программист, PHP, Go, Golang, программирование, статьи, блог");
  EXPECT_EQ(Value(page.body, "pageTitle"), "Список статей");
  // IsSupersetOf ignores order and tolerates the page's other lines, so it proves only that the
  // four previews are present; the offsets compared below prove their order.
  EXPECT_THAT(Lines(page.body, ""), testing::IsSupersetOf({
                                        preview("newest", "Новейшая|1 мая 2024|Анонс один|/img/1.svg"),
                                        preview("middle", "Средняя|1 марта 2024||"),
                                        preview("older", "Старая|1 января 2023|Анонс три|"),
                                        preview("oldest", "Древняя|31 декабря 2022||"),
                                    }));
  const std::string body = page.body;
  // For a missing slug find gives npos, the largest size, so a comparison whose right-hand slug is
  // missing would still pass. The check of all four previews above rules that out.
  EXPECT_LT(body.find("|newest|"), body.find("|middle|"));
  EXPECT_LT(body.find("|middle|"), body.find("|older|"));
  EXPECT_LT(body.find("|older|"), body.find("|oldest|"));
  EXPECT_THAT(body, testing::Not(HasSubstr("draft")));
}

TEST_F(SiteTest, HomePageWithoutPublishedArticlesIsEmptyAndCached) {
  // The change comes before start(), so the first load already sees no active article and no
  // earlier list can be in the cache.
  ASSERT_TRUE(db_->Exec("UPDATE article SET is_active = false"));
  ASSERT_NO_FATAL_FAILURE(start());
  const auto page = blog_->Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(Value(page.body, "pageTitle"), "Список статей");
  EXPECT_THAT(Previews(page.body), IsEmpty());
  // An empty list is a result worth keeping: `found` tells a stored empty list from an absent
  // entry, which the empty page alone could not show.
  EXPECT_TRUE(blog_->Provider().GetCacheService().Get("all-preview-articles").found);
}

TEST_F(SiteTest, TagPageListsItsPublishedArticles) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto page = blog_->Get("/tag/go");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(Lines(page.body, "key="),
              ElementsAre("articles", "canonical", "headDescription", "headKeywords", "headTitle",
                          "openGraph", "pageTitle", "tagFeed"));
  EXPECT_EQ(Value(page.body, "headTitle"), kHeadTitle);
  EXPECT_EQ(Value(page.body, "headDescription"), "статьи с тегом Go");
  EXPECT_EQ(Value(page.body, "headKeywords"), "программирование, статьи, блог, Go");
  EXPECT_EQ(Value(page.body, "pageTitle"), "Тег&lt;br&gt;Go") << "the template gets the markup as text";
  // With the article's id and a bar as the prefix, Lines gives the rest of each matching line, so
  // the expected text starts at the slug. One element also means that the article is listed once.
  EXPECT_THAT(Lines(page.body, id("article", "newest") + "|"),
              ElementsAre("newest|Новейшая|1 мая 2024|Анонс один|/img/1.svg"));
  EXPECT_THAT(Lines(page.body, id("article", "older") + "|"),
              ElementsAre("older|Старая|1 января 2023|Анонс три|"));
  // The two checks above look only at lines of known ids; the count shows that no other article is
  // listed.
  EXPECT_EQ(Previews(page.body).size(), 2u);
  EXPECT_THAT(page.body, testing::Not(HasSubstr("draft")));

  // A tag that exists but has nothing published is an empty page with status 200, unlike an
  // unknown tag such as /tag/nope, which is a 404 in the not-found test below.
  for (const char* slug : {"drafts", "empty"}) {
    const auto empty = blog_->Get(std::string("/tag/") + slug);
    EXPECT_EQ(empty.status, 200) << slug;
    EXPECT_THAT(Previews(empty.body), IsEmpty()) << slug;
  }
}

TEST_F(SiteTest, ArticlePageWithItsSidebar) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto page = blog_->Get("/article/older");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(
      Lines(page.body, "key="),
      ElementsAre("article", "articleTags", "canonical", "headDescription", "headKeywords", "headTitle",
                  "jsonLD", "openGraph", "pageTitle", "readingTime", "sidebarArticles", "sidebarTags"));
  EXPECT_EQ(Value(page.body, "headTitle"), kHeadTitle);
  EXPECT_EQ(Value(page.body, "headDescription"), "Анонс три") << "without a description, its preview";
  EXPECT_EQ(Value(page.body, "headKeywords"), "");
  EXPECT_EQ(Value(page.body, "pageTitle"), "Статья&lt;br&gt;Старая");
  // The bars at the end enclose empty fields. The full article below shows what belongs there: the
  // image, the keywords and the description.
  EXPECT_EQ(Value(page.body, "article"), id("article", "older") + "|older|Старая|1 января 2023|Текст три|||");
  // The sidebar takes the three newest articles and does not leave out the one being read: "older"
  // is listed on its own page, while "oldest" falls off the end.
  EXPECT_THAT(Lines(page.body, "sidebar="), ElementsAre("newest", "middle", "older"));
  EXPECT_THAT(Lines(page.body, "tag="),
              UnorderedElementsAre(id("tag", "go") + "|go|Go", id("tag", "sql") + "|sql|SQL"))
      << "tags of unpublished articles only, and unused tags, are left out";

  const auto full = blog_->Get("/article/newest");
  EXPECT_EQ(Value(full.body, "headDescription"), "Про планировщик");
  EXPECT_EQ(Value(full.body, "headKeywords"), "go, планировщик");
  EXPECT_EQ(Value(full.body, "article"),
            id("article", "newest") +
                "|newest|Новейшая|1 мая 2024|Текст один|/img/1.svg|go, планировщик|Про планировщик");
}

TEST_F(SiteTest, SidebarListsAllArticlesWhenThereAreFewerThanThree) {
  // This leaves two active articles, one fewer than the sidebar has room for.
  ASSERT_TRUE(db_->Exec("UPDATE article SET is_active = false WHERE url IN ('older', 'oldest')"));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_THAT(Lines(blog_->Get("/article/middle").body, "sidebar="), ElementsAre("newest", "middle"));
}

TEST_F(SiteTest, WhatFindsNothingIsNotFoundAndNeverCached) {
  ASSERT_NO_FATAL_FAILURE(start("ERRORS_EMAIL=ops@example.org\n"));
  struct Case {
    const char* path;
    const char* key;
  };
  // Each key is the page's kind followed by the slug exactly as requested. "Newest" and "GO" show
  // that slugs are matched by case, and "%6Eewest", which would decode to "newest", shows that the
  // slug is looked up undecoded.
  for (const Case& c :
       {Case{"/article/draft", "articledraft"}, Case{"/article/nope", "articlenope"},
        Case{"/article/Newest", "articleNewest"}, Case{"/article/%6Eewest", "article%6Eewest"},
        Case{"/tag/nope", "tagnope"}, Case{"/tag/GO", "tagGO"}}) {
    // The blog runs inside the test process, so its log lines land in this capture. GoogleTest
    // allows one stderr capture at a time, so each round has to end its own before the next
    // begins.
    testing::internal::CaptureStderr();
    const auto page = blog_->Get(c.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path << ": nothing logged";
    EXPECT_EQ(page.status, 404) << c.path;
    EXPECT_EQ(Value(page.body, "code"), "404") << c.path;
    EXPECT_EQ(Value(page.body, "pageTitle"), "Страница не найдена");
    EXPECT_EQ(Value(page.body, "text"), "Запрашиваемая вами страница не найдена");
    EXPECT_EQ(Value(page.body, "headTitle"), kHeadTitle);
    EXPECT_FALSE(blog_->Provider().GetCacheService().Get(c.key).found) << c.key;
  }
  // Published later, the article shows at once: nothing of the miss was kept.
  ASSERT_TRUE(db_->Exec("UPDATE article SET is_active = true WHERE url = 'draft'"));
  EXPECT_EQ(blog_->Get("/article/draft").status, 200);
}

TEST_F(SiteTest, CachedPagesChangeOnlyAfterAFlush) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto before = blog_->Get("/article/newest");
  // The title is changed directly in the database, past the blog, so an unchanged body can only
  // come from the cache.
  ASSERT_TRUE(db_->Exec("UPDATE article SET title = 'Переименованная' WHERE url = 'newest'"));
  EXPECT_EQ(blog_->Get("/article/newest").body, before.body);
  blog_->Provider().GetCacheService().FlushAll();
  EXPECT_THAT(blog_->Get("/article/newest").body, HasSubstr("Переименованная"));
}

// A plain TEST with a cluster of its own, because it has to stop and restart PostgreSQL. The order
// matters: the first round fills the cache, the second reads it with the database down, and the
// flush then forces a load that must fail.
TEST(SiteCacheTest, CachedPagesAreServedWhileTheDatabaseIsDown) {
  const auto project = EnterSite(true);
  auto site = StartContentCluster();
  ASSERT_TRUE(site) << site.error().Text();
  auto blog = Blog::Start(DatabaseConfig(*site->db) + testsupport::kSigningKeyLine);
  ASSERT_TRUE(blog) << blog.error().Text();

  const std::vector<std::string> paths = {"/", "/tag/go", "/article/newest"};
  std::vector<std::string> bodies;
  for (const auto& path : paths) {
    const auto page = (*blog)->Get(path);
    ASSERT_EQ(page.status, 200) << path;
    bodies.push_back(page.body);
  }
  ASSERT_TRUE(site->cluster->Stop());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto page = (*blog)->Get(paths[i]);
    EXPECT_EQ(page.status, 200) << paths[i];
    EXPECT_EQ(page.body, bodies[i]) << paths[i];
  }

  (*blog)->Provider().GetCacheService().FlushAll();
  EXPECT_EQ((*blog)->Get("/").status, 500) << "after a flush the page is loaded again";
  ASSERT_TRUE(site->cluster->Start());
  // The blog was not restarted, so it has to get a working connection again by itself. The equal
  // body also shows that the failed load before it left nothing in the cache.
  EXPECT_EQ((*blog)->Get("/").body, bodies[0]);
  blog->reset();
}

// The error handler's log lines and report mails.
class ReportTest : public SiteTest {
 protected:
  // The ASSERT macros return only from the function they stand in, which must therefore be void,
  // and callers have to wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well. Login without
  // TLS is allowed because the peer is spoken to over a plain local connection.
  void startPeer(std::chrono::seconds greetingDelay = {}) {
    auto peer =
        platform::smtp::testing::Peer::Start({.authWithoutTls = true, .greetingDelay = greetingDelay});
    ASSERT_TRUE(peer) << peer.error().Text();
    peer_ = std::move(*peer);
  }

  // Needs a running peer, as it reads the port from it: startPeer() comes first. An empty
  // recipient or an empty password gives a blog that sends no reports.
  std::string mailSettings(const std::string& recipient, const std::string& password = "secret") {
    return "SMTP_HOST=127.0.0.1\nSMTP_PORT=" + std::to_string(peer_->Port()) +
           "\nSMTP_USER=blog@example.org\nSMTP_PASSWORD=" + password + "\nERRORS_EMAIL=" + recipient + "\n";
  }

  // The blog reporting to a mail server, with the route /boom, whose handler
  // throws "boom": added before any request, as a route table is only read
  // once the server serves.
  void startWithMail(const std::string& recipient, std::chrono::seconds greetingDelay = {}) {
    // The order is fixed: the settings need the peer's port, and the route needs the blog that
    // start() creates.
    ASSERT_NO_FATAL_FAILURE(startPeer(greetingDelay));
    ASSERT_NO_FATAL_FAILURE(start(mailSettings(recipient)));
    blog_->App().Get("/boom",
                     [](platform::http::Ctx&) -> platform::Result<> { throw std::runtime_error("boom"); });
  }

  // The messages the mail server took, as they arrived, once there are
  // `count` (or after a generous wait).
  std::vector<std::string> mails(std::size_t count) {
    // The wait has to come before Stop(), since a report is mailed apart from the request that
    // caused it and may still be on its way. Stop() ends the peer, so this belongs at the end of a
    // test. Messages beyond `count` that arrived by then are returned too, and the callers' exact
    // matchers reject them.
    EXPECT_TRUE(peer_->Await("DATA ", count, std::chrono::seconds(30)));
    std::vector<std::string> out;
    for (const auto& line : peer_->Stop()) {
      // The peer records a message as "DATA " and a JSON string, which keeps its line breaks
      // within one transcript line. Parsing what follows the five-character prefix restores them.
      if (line.starts_with("DATA ")) out.push_back(nlohmann::json::parse(line.substr(5)).get<std::string>());
    }
    return out;
  }

  // Reports go out in the order they came: an earlier report would be mailed before this one.
  std::vector<std::string> mailsUpToABoom() {
    // The boom serves as a marker. Instead of waiting some time to show that no mail comes, the
    // test waits for this one: had an earlier failure been reported, its mail would come first and
    // the caller's comparison with report("boom") alone would fail.
    EXPECT_EQ(blog_->Get("/boom").status, 500);
    return mails(1);
  }

  // The complete message, so that headers, line ends and text are all compared exactly;
  // report("boom") ends with an empty line, "boom" and a final CRLF.
  static std::string report(const std::string& text) {
    return "To: ops@example.org\r\nFrom: blog@example.org\r\nSubject: AUTO - bukvoplet.ru error\r\n"
           "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n" +
           text + "\r\n";
  }

  // Leaves the status to the caller, because it can differ from the code printed on the page: the
  // framework's 413 and 405 answers show this same page with code 500.
  static void expectInternalErrorPage(const testsupport::HttpResponse& page) {
    EXPECT_EQ(Value(page.body, "code"), "500");
    EXPECT_EQ(Value(page.body, "pageTitle"), "Внутренняя ошибка");
    EXPECT_EQ(Value(page.body, "text"), "Внутренняя ошибка сервера, идем исправлять...");
    EXPECT_EQ(Value(page.body, "headTitle"), kHeadTitle);
  }

  std::unique_ptr<platform::smtp::testing::Peer> peer_;
};

// The stamped log line of an internal error, and its text.
const std::regex kErrorLine(
    R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} GET /: ([^\n]*relation "article" does not exist[^\n]*)\n)");

TEST_F(ReportTest, ADatabaseFailureIsLoggedAndMailed) {
  ASSERT_NO_FATAL_FAILURE(startWithMail("ops@example.org"));
  // The table goes before the first request for the home page, so no cached list can answer in
  // place of the failing query.
  ASSERT_TRUE(db_->Exec("DROP TABLE article CASCADE"));
  testing::internal::CaptureStderr();
  const auto page = blog_->Get("/");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(page.status, 500);
  expectInternalErrorPage(page);
  std::smatch line;
  // regex_match has to cover the whole capture, so a second log line would fail it. Group 1 is the
  // error text without the stamp and "GET /: ", and is what the mail must hold.
  ASSERT_TRUE(std::regex_match(log, line, kErrorLine)) << log;
  EXPECT_THAT(mails(1), ElementsAre(report(line[1]))) << "the body is the error's text";
}

TEST_F(ReportTest, ARequestAbandonedByItsReaderIsNotReported) {
  ASSERT_NO_FATAL_FAILURE(startWithMail("ops@example.org"));
  // The page's load waits on a lock until the reader has gone.
  std::thread locker = LockArticles(*db_, std::chrono::seconds(4));
  testing::internal::CaptureStderr();
  {
    // A bare client, because this reader sends its request and leaves without waiting for the
    // answer, which blog_->Get() would do.
    auto reader = platform::http::testing::Client::Connect(static_cast<std::uint16_t>(blog_->Port()));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->Send(platform::http::testing::Request("GET", "/article/newest")));
    // Half a second lets the request reach the server and its load run into the lock. The lock is
    // taken for 4 s, so about 3.5 s remain in which the server can notice that the reader has
    // gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }  // the reader leaves; the server notices within a sweep tick or two
  // The capture is read only after the locking thread has ended, so it also covers what the load
  // logs when the lock is given up.
  locker.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "");
  EXPECT_THAT(mailsUpToABoom(), ElementsAre(report("boom")));
}

TEST_F(ReportTest, WithoutMailAnInternalErrorIsStillLogged) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_TRUE(db_->Exec("DROP TABLE article CASCADE"));
  const std::pair<const char*, std::string> rows[] = {
      {"no recipient", mailSettings("")},
      {"mail switched off", mailSettings("ops@example.org", "")},
  };
  // Each round runs a new blog with its own settings against the same peer, so the single look at
  // the transcript after the loop covers both.
  for (const auto& [name, settings] : rows) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(start(settings));
    testing::internal::CaptureStderr();
    const auto page = blog_->Get("/");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(page.status, 500);
    expectInternalErrorPage(page);
    EXPECT_TRUE(std::regex_match(log, kErrorLine)) << log;
    blog_.reset();
  }
  EXPECT_THAT(peer_->Stop(), IsEmpty()) << "nobody was contacted";
}

TEST_F(ReportTest, ASilentMailServerHoldsUpNoRequest) {
  // The server greets 5 s after it accepts: the reports of every failure below wait for one session.
  ASSERT_NO_FATAL_FAILURE(startWithMail("ops@example.org", std::chrono::seconds(5)));
  // Puts the article in the cache while its table still exists; without this the rounds below
  // would get a 500 for it too.
  ASSERT_EQ(blog_->Get("/article/newest").status, 200);
  ASSERT_TRUE(db_->Exec("DROP TABLE article CASCADE"));

  struct Answer {
    std::string path;
    int status;
    std::string code;  // of the error page
    std::chrono::steady_clock::duration took;
  };
  // Each client asks for two failing pages, a cached one and a static file in turn.
  const std::string paths[] = {"/", "/boom", "/article/newest", "/robots.txt"};
  constexpr int kClients = 6, kRounds = 25;
  // One list per client, so the threads append without a lock. The outer vector has its full size
  // before the first thread starts, which keeps the references they hold valid.
  std::vector<std::vector<Answer>> answers(kClients);
  testing::internal::CaptureStderr();
  {
    // A jthread joins when destroyed, so the end of this block waits for all clients; the log and
    // the answers are read only after that.
    std::vector<std::jthread> clients;
    for (auto& mine : answers)
      clients.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round)
          for (const auto& path : paths) {
            const auto began = std::chrono::steady_clock::now();
            const auto page = blog_->Get(path);
            mine.push_back(
                {path, page.status, Value(page.body, "code"), std::chrono::steady_clock::now() - began});
          }
      });
  }
  const std::string log = testing::internal::GetCapturedStderr();

  int failed = 0;
  for (const auto& answer : answers | std::views::join) {
    const bool fails = answer.path == "/" || answer.path == "/boom";
    failed += fails;
    EXPECT_EQ(answer.status, fails ? 500 : 200) << answer.path;
    // Value gives "<missing>" when the page has no such line, so this also shows that no
    // successful answer carries the error page.
    EXPECT_EQ(answer.code, fails ? "500" : "<missing>") << answer.path;
    // A request that waited for its report to be mailed would be held up by the 5 s greeting.
    EXPECT_LT(answer.took, kAtOnce) << answer.path;
  }
  // 6 clients by 25 rounds by 2 failing paths: 150 failures of "/" and 150 of "/boom".
  EXPECT_EQ(failed, 300);
  std::smatch line;
  // The log mixes lines of both failing paths, so this searches instead of matching the whole. The
  // colon right after the slash keeps "GET /boom: " out.
  ASSERT_TRUE(std::regex_search(log, line, std::regex(R"(GET /: ([^\n]*)\n)"))) << log;
  const std::string times = "\r\n(occurred " + std::to_string(kClients * kRounds) + " times)";
  // Reports with the same text are merged while the mail session is pending, so 300 failures make
  // two mails, each ending in "(occurred 150 times)". Which of the two texts fails first depends
  // on the threads, hence the unordered match.
  EXPECT_THAT(mails(2), UnorderedElementsAre(report(line[1].str() + times), report("boom" + times)));
}

TEST_F(ReportTest, AThrowingHandlerGetsTheInternalErrorPageAndOneMail) {
  ASSERT_NO_FATAL_FAILURE(startWithMail("ops@example.org"));
  const auto page = blog_->Get("/boom");
  EXPECT_EQ(page.status, 500);
  expectInternalErrorPage(page);
  EXPECT_EQ(blog_->Get("/").status, 200) << "the server goes on";
  EXPECT_THAT(mails(1), ElementsAre(report("boom")));
}

TEST_F(ReportTest, FrameworkErrorsKeepTheirStatusAndAreNotMailed) {
  ASSERT_NO_FATAL_FAILURE(startWithMail("ops@example.org"));
  // One byte more than 4 MiB, 4194305 in all, is enough to be refused.
  const auto tooLarge =
      blog_->Fetch({.method = "POST", .path = "/", .body = std::string(4 * 1024 * 1024 + 1, 'x')});
  EXPECT_EQ(tooLarge.status, 413);
  expectInternalErrorPage(tooLarge);
  const auto wrongMethod = blog_->Fetch({.method = "POST", .path = "/article/newest"});
  EXPECT_EQ(wrongMethod.status, 405);
  expectInternalErrorPage(wrongMethod);
  EXPECT_THAT(mailsUpToABoom(), ElementsAre(report("boom")));
}

TEST_F(ReportTest, HeadGetsTheHeadersOfTheErrorPageWithoutItsBody) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto get = blog_->Get("/article/nope");
  const auto head = blog_->Fetch({.method = "HEAD", .path = "/article/nope"});
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.Header("Content-Type"), "text/html; charset=utf-8");
  // HEAD has to announce the length that GET sends. size() counts bytes, as the header does, and
  // not the letters of the Cyrillic text, which take two bytes each in UTF-8.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
}

// The site without its error page, which leaves the error handler nothing to render and brings out
// its plain text answer.
class MissingErrorPageTest : public SiteTest {
 protected:
  bool withErrorPage() const override { return false; }
};

TEST_F(MissingErrorPageTest, EveryErrorIsAPlainInternalServerError) {
  ASSERT_NO_FATAL_FAILURE(start());
  // One path reaches a handler that finds no article, the other has no route. Both lose their own
  // status: /article/nope is a 404 when the error page exists, and a 500 here.
  for (const char* path : {"/article/nope", "/nowhere"}) {
    const auto page = blog_->Get(path);
    EXPECT_EQ(page.status, 500) << path;
    EXPECT_EQ(page.body, "Internal Server Error") << path;
    EXPECT_EQ(page.Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace sitetest
