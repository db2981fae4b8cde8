/*
 * Drives a running blog for the admin tests and encodes the forms they send. SetUp works in a
 * fixed order, each step resting on the last: the project copy, the database and its content, the
 * blog, then the account, whose hash the blog's own service makes. Requests go through get, post
 * and postMultipart, which share cookie_; it stays empty until signIn fills it. The sql helper and
 * those built on it ask the database directly, so a test can compare what is stored with what a
 * page shows.
 */
#include "tests/admin/admin.h"

#include <filesystem>
#include <regex>

#include "platform/base/context.h"
#include "platform/base/hex.h"
#include "platform/base/testing/temp_dir.h"

namespace admintest {

namespace fs = std::filesystem;

std::string Encode(const Fields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // From the second pair on, out holds at least the "=" of the first, so even an empty key and
    // value are followed by a separator.
    if (!out.empty()) out += '&';
    for (const std::string* part : {&key, &value}) {
      for (const char c : *part) {
        // isalnum is undefined for negative values, which bytes of UTF-8 text have where char is
        // signed.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
          out += c;
        } else {
          // A space becomes %20, not "+": the pair a and "b c" gives a=b%20c.
          out += '%';
          platform::hex::Append(out, byte);
        }
      }
      // Compares addresses, not texts, so a value equal to its key gets no "=" of its own.
      if (part == &key) out += '=';
    }
  }
  return out;
}

std::string Multipart(const Fields& fields, const std::vector<FilePart>& files) {
  std::string body;
  for (const auto& [key, value] : fields) {
    // Names and values go in unescaped, so they must hold neither a quote in a name nor the
    // boundary line in a value.
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + key +
            "\"\r\n\r\n" + value + "\r\n";
  }
  for (const FilePart& file : files) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + file.field +
            "\"; filename=\"" + file.filename + "\"\r\nContent-Type: " + file.contentType + "\r\n\r\n" +
            file.bytes + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

std::string TestImage(const std::string& name) {
  std::string bytes = platform::ReadFile(BLOG_SOURCE_DIR "/platform/image/testdata/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::set<std::string> CheckedTags(const std::string& page) {
  // Matches only this order and spacing of the attributes; a template that moves them makes the
  // result empty.
  static const std::regex kChecked(R"re(name="tag" value="(\d+)" checked)re");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), kChecked); it != std::sregex_iterator();
       ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

std::unique_ptr<testsupport::ProjectCopy> EnterProject() {
  return std::make_unique<testsupport::ProjectCopy>("admin", BLOG_SOURCE_DIR "/internal/templates",
                                                    BLOG_SOURCE_DIR "/web");
}

void AdminTest::SetUp() {
  project_ = EnterProject();
  auto db = testsupport::NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  db_ = std::move(*db);
  ASSERT_TRUE(db_->Exec(kContent));
  // An ASSERT inside start leaves only start itself; this wrapper makes SetUp stop as well.
  ASSERT_NO_FATAL_FAILURE(start(3600));
  ASSERT_TRUE(blog_);
  auto hash = blog_->Provider().GetAuthService().GeneratePasswordHash(kPassword);
  ASSERT_TRUE(hash) << hash.error().Text();
  auto user = blog_->Provider().GetUserRepository().Add(platform::Context::Background(), kUser, *hash);
  ASSERT_TRUE(user) << user.error().Text();
}

void AdminTest::start(int lifetime, const std::string& extra, platform::Clock clock) {
  // The old blog is gone before the new one starts, and after a failed start blog_ is null rather
  // than stale.
  blog_.reset();
  auto blog = testsupport::Blog::Start(testsupport::DatabaseConfig(*db_) + testsupport::kSigningKeyLine +
                                           "JWT_COOKIE=token\nJWT_LIFETIME=" + std::to_string(lifetime) +
                                           "\n" + extra,
                                       std::move(clock));
  ASSERT_TRUE(blog) << blog.error().Text();
  blog_ = std::move(*blog);
}

void AdminTest::signIn() {
  const auto response = post("/admin/login", {{"username", kUser}, {"password", kPassword}});
  ASSERT_EQ(response.status, 302);
  const std::string cookie = response.Header("Set-Cookie");
  // Keeps the name and value alone: "token=abc; Path=/" becomes "token=abc". Without a semicolon,
  // find returns npos and the whole header stays.
  cookie_ = cookie.substr(0, cookie.find(';'));
  ASSERT_TRUE(cookie_.starts_with("token=")) << cookie;
}

testsupport::HttpResponse AdminTest::get(const std::string& path) const {
  return blog_->Fetch({.path = path, .headers = {{"Cookie", cookie_}}});
}

testsupport::HttpResponse AdminTest::post(
    const std::string& path, const Fields& fields,
    const std::vector<std::pair<std::string, std::string>>& headers) const {
  testsupport::HttpRequest request{
      .method = "POST",
      .path = path,
      .headers = {{"Cookie", cookie_}, {"Content-Type", "application/x-www-form-urlencoded"}},
      .body = Encode(fields)};
  // Appended, not replaced: a header already set above is sent twice if given here again.
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  return blog_->Fetch(request);
}

testsupport::HttpResponse AdminTest::postMultipart(
    const std::string& path, const Fields& fields, const std::vector<FilePart>& files,
    const std::vector<std::pair<std::string, std::string>>& headers) const {
  testsupport::HttpRequest request{
      .method = "POST",
      .path = path,
      .headers = {{"Cookie", cookie_},
                  {"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}},
      .body = Multipart(fields, files)};
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  return blog_->Fetch(request);
}

std::string AdminTest::sql(const std::string& query) const {
  auto value = db_->Exec(query);
  // The message is evaluated only on failure, so error() is not touched when the query succeeded.
  EXPECT_TRUE(value) << query << ": " << value.error().Text();
  return value.value_or("<error>");
}

std::string AdminTest::id(const std::string& table, const std::string& url) const {
  return sql("SELECT id FROM " + table + " WHERE url = '" + url + "'");
}

std::string AdminTest::links(const std::string& articleURL) const {
  // string_agg over no rows is NULL; coalesce turns that into an empty string, so an article
  // without tags gives "".
  return sql(
      "SELECT coalesce(string_agg(t.url, ',' ORDER BY t.url), '') FROM article_tag l "
      "JOIN tag t ON t.id = l.tag_id JOIN article a ON a.id = l.article_id WHERE a.url = '" +
      articleURL + "'");
}

void AdminTest::warmCache() {
  EXPECT_EQ(blog_->Get("/").status, 200);
  EXPECT_TRUE(cached());
}

bool AdminTest::cached() const {
  return blog_->Provider().GetCacheService().Get("all-preview-articles").found;
}

}  // namespace admintest
