/*
 * Brings up a browser test's surroundings in the order they depend on one another: the project
 * copy, the database with its content, the blog that reads both, the author's account, and last
 * the browser. A failed step ends the start, and the test body is skipped when this happens within
 * SetUp. Pages are then opened at the port the running blog reports.
 */
#include "tests/pages/browsed.h"

#include "platform/base/context.h"

namespace pages {

namespace fs = std::filesystem;

void BrowsedBlogTest::start(const std::string& name, const std::string& content, const std::string& config) {
  auto chromium = Peer("TEST_CHROMIUM", "/usr/bin/chromium");
  ASSERT_TRUE(chromium) << "chromium is missing: apt-get install chromium";
  project_ = std::make_unique<testsupport::ProjectCopy>(name, BLOG_SOURCE_DIR "/internal/templates",
                                                        BLOG_SOURCE_DIR "/web");
  auto db = testsupport::NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  db_ = std::move(*db);
  ASSERT_TRUE(db_->Exec(content));
  auto blog = testsupport::Blog::Start(testsupport::DatabaseConfig(*db_) + testsupport::kSigningKeyLine +
                                       "JWT_COOKIE=token\nJWT_LIFETIME=3600\n" + config);
  ASSERT_TRUE(blog) << blog.error().Text();
  blog_ = std::move(*blog);
  // Hashed by the blog's own service, so that its sign-in accepts the password.
  auto hash = blog_->Provider().GetAuthService().GeneratePasswordHash(kAuthorPassword);
  ASSERT_TRUE(hash);
  ASSERT_TRUE(blog_->Provider().GetUserRepository().Add(platform::Context::Background(), kAuthor, *hash));

  fs::create_directories(project_->Root() / "profile");
  auto launched = Browser::Launch({*chromium, project_->Root() / "profile"});
  ASSERT_TRUE(launched) << launched.error().Text();
  browser_ = std::move(*launched);
  out_ = fs::path(BLOG_BINARY_DIR) / "tests/pages";
  fs::create_directories(out_);
}

void BrowsedBlogTest::TearDown() {
  // The browser goes first, so no page is left talking to a blog that is shutting down.
  browser_.reset();
  blog_.reset();
}

std::string BrowsedBlogTest::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(blog_->Port()) + path;
}

std::unique_ptr<Page> BrowsedBlogTest::open(const std::string& path, const Viewport& viewport) {
  auto page = browser_->Open(url(path), viewport);
  EXPECT_TRUE(page) << page.error().Text();
  // Null after a failure already recorded; callers check before use.
  return page ? std::move(*page) : nullptr;
}

}  // namespace pages
