#pragma once

// The fixture of the admin tests: the blog started over a database of its
// own, inside a copy of the project's layout with the real page templates and
// static files, and one administrator account.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/blog.h"

namespace admintest {

inline constexpr const char* kUser = "admin";
inline constexpr const char* kPassword = "s3cret";

inline constexpr const char* kContent = R"sql(
INSERT INTO tag (tag, url) VALUES ('Go', 'go'), ('SQL', 'sql'), ('Rust', 'rust'), ('Пустой', 'empty');
INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image) VALUES
  ('first', 'Первая', '2024-05-01 00:00:00+00', 'Текст первой', 'Анонс первой', true, '/img/1.svg'),
  ('second', 'Вторая', '2024-03-01 00:00:00+00', 'Текст второй', NULL, true, NULL),
  ('draft', 'Черновик', '2024-06-01 00:00:00+00', 'Текст черновика', NULL, false, NULL);
INSERT INTO article_tag (article_id, tag_id)
  SELECT a.id, t.id FROM article a, tag t
  WHERE (a.url = 'first' AND t.url IN ('go', 'sql')) OR (a.url = 'second' AND t.url = 'go');
)sql";

// Form fields in the order they are sent; a key may repeat.
using Fields = std::vector<std::pair<std::string, std::string>>;

// An url-encoded form body.
std::string Encode(const Fields& fields);

// A file part of a multipart form, as a browser sends it.
struct FilePart {
  std::string field;
  std::string filename;
  std::string contentType;
  std::string bytes;
};

inline constexpr const char* kBoundary = "----bukvoplet-test-boundary";
// A multipart/form-data body with boundary kBoundary: the fields, then the files.
std::string Multipart(const Fields& fields, const std::vector<FilePart>& files);

// A test image of the project, by its name under platform/image/testdata.
std::string TestImage(const std::string& name);

// The values of the tag checkboxes that a page shows as marked.
std::set<std::string> CheckedTags(const std::string& page);

// Enters a copy of the project's layout (internal/templates and web) as the
// working directory, as the server's own is cmd/app, while the copy lives.
[[nodiscard]] std::unique_ptr<testsupport::ProjectCopy> EnterProject();

class AdminTest : public testing::Test {
 protected:
  void SetUp() override;

  // Starts the blog with this token lifetime, the further configuration
  // lines `extra` and `clock`; SetUp starts it with an hour.
  void start(int lifetime, const std::string& extra = {}, platform::Clock clock = platform::Time::Now);
  // Signs in through the login form and sends its cookie from then on.
  void signIn();

  testsupport::HttpResponse get(const std::string& path) const;
  // With the cookie, the form's content type and `headers`.
  testsupport::HttpResponse post(const std::string& path, const Fields& fields,
                                 const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

  // A multipart form with the cookie and `headers`.
  testsupport::HttpResponse postMultipart(
      const std::string& path, const Fields& fields, const std::vector<FilePart>& files,
      const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

  // The first value of the query's first row, through its own connection.
  std::string sql(const std::string& query) const;
  std::string id(const std::string& table, const std::string& url) const;
  // The slugs of the tags linked to the article, sorted, comma-separated.
  std::string links(const std::string& articleURL) const;

  // Requests the home page so that the cache holds it, and checks it does.
  void warmCache();
  bool cached() const;

  std::unique_ptr<testsupport::ProjectCopy> project_;  // first in, last out: the blog serves from it
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<testsupport::Blog> blog_;
  std::string cookie_;
};

}  // namespace admintest
