#pragma once

// The fixture of the site tests: demo content in a database of its own and
// the blog started over it, inside a copy of the project's layout whose page
// templates print their render values one per line.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "tests/support/blog.h"
#include "tests/support/postgres.h"

namespace sitetest {

using testsupport::Blog;
using testsupport::DatabaseConfig;

// What answering at once means to the fault tests: well under what a fault
// costs (a loop held by a stalled request waits out the database's timeouts,
// request after request), and well over what a busy two-core machine under
// AddressSanitizer takes (a cached page was seen at 1.03 s with the load at
// twice the cores). ThreadSanitizer slows every thread start and lock several
// times over.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kAtOnce{8};
#else
inline constexpr std::chrono::seconds kAtOnce{3};
#endif

inline constexpr const char* kHeadTitle = "Буквоплёт - статьи про PHP, Go, алгоритмы";

inline constexpr const char* kContent = R"sql(
INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image, meta_keywords, meta_desc) VALUES
  ('newest', 'Новейшая', '2024-05-01 00:00:00+00', 'Текст один', 'Анонс один', true, '/img/1.svg', 'go, планировщик', 'Про планировщик'),
  ('middle', 'Средняя', '2024-03-01 00:00:00+00', 'Текст два', NULL, true, NULL, NULL, NULL),
  ('older', 'Старая', '2023-01-01 00:00:00+00', 'Текст три', 'Анонс три', true, NULL, NULL, NULL),
  ('oldest', 'Древняя', '2022-12-31 00:00:00+00', 'Текст четыре', NULL, true, NULL, NULL, NULL),
  ('draft', 'Черновик', '2025-01-01 00:00:00+00', 'Текст пять', NULL, false, NULL, NULL, NULL);
INSERT INTO tag (tag, url) VALUES ('Go', 'go'), ('SQL', 'sql'), ('Черновое', 'drafts'), ('Пустой', 'empty');
INSERT INTO article_tag (article_id, tag_id)
  SELECT a.id, t.id FROM article a, tag t
  WHERE (t.url = 'go' AND a.url IN ('newest', 'older', 'draft'))
     OR (t.url = 'sql' AND a.url = 'middle')
     OR (t.url = 'drafts' AND a.url = 'draft');
)sql";

// Enters a copy of the project's layout around the test templates as the
// working directory, as the server's own is cmd/app, while the copy lives.
[[nodiscard]] std::unique_ptr<testsupport::ProjectCopy> EnterSite(bool withErrorPage);

// A started PostgreSQL cluster of the test's own, for tests that stop or
// freeze it, with kContent in a new database.
struct ContentCluster {
  std::unique_ptr<testsupport::Cluster> cluster;
  std::unique_ptr<testsupport::Database> db;  // dropped before the cluster goes
};
platform::Result<ContentCluster> StartContentCluster();

// Holds the article table locked for `hold` in a thread of its own, which
// it returns once the lock is taken: loads of articles wait meanwhile.
std::thread LockArticles(const testsupport::Database& db, std::chrono::seconds hold);

// Raises this process's limit of open descriptors as far as it goes, for
// tests whose clients and server, both ends of every connection, live in it.
void AllowManyDescriptors();

// The lines of `body` that start with `prefix`, without it.
std::vector<std::string> Lines(const std::string& body, std::string_view prefix);
// The article preview lines ("ID|URL|..."), whichever articles they show.
std::vector<std::string> Previews(const std::string& body);

// The value printed as "key=value", or "<missing>".
std::string Value(const std::string& body, std::string_view key);

class SiteTest : public testing::Test {
 protected:
  // Whether the site has the template "error".
  virtual bool withErrorPage() const { return true; }

  void SetUp() override {
    project_ = EnterSite(withErrorPage());
    auto db = testsupport::NewDatabase();
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->Exec(kContent));
  }

  // A JWT_SECRET_KEY in `extra` replaces the default one.
  void start(const std::string& extra = {}) {
    auto blog = Blog::Start(DatabaseConfig(*db_) + testsupport::kSigningKeyLine + extra);
    ASSERT_TRUE(blog) << blog.error().Text();
    blog_ = std::move(*blog);
  }

  std::string id(const std::string& table, const std::string& url) {
    return *db_->Exec("SELECT id FROM " + table + " WHERE url = '" + url + "'");
  }

  // "ID|URL|Title|PublishTime|PreviewText|Image" of a preview.
  std::string preview(const std::string& url, const std::string& rest) {
    return id("article", url) + "|" + url + "|" + rest;
  }

  std::unique_ptr<testsupport::ProjectCopy> project_;  // first in, last out: the blog serves from it
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<Blog> blog_;
};

}  // namespace sitetest
