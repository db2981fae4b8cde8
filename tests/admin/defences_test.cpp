// What keeps other sites out of the admin area, through the real server: the
// origin check on state changes, the framing and sniffing headers, and the
// Secure token cookie.
#include <gtest/gtest.h>

#include "tests/admin/admin.h"

namespace admintest {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The test client sends "Host: 127.0.0.1".
const std::string kOwnOrigin = "http://127.0.0.1";
constexpr const char* kForeignOrigin = "http://evil.example";

using DefencesTest = AdminTest;

// Each row tries to add a tag while signed in, so a refusal comes from the headers and not from a
// missing session.
TEST_F(DefencesTest, StateChangesFromOtherSitesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  struct Case {
    std::string name;
    Headers headers;
    bool refused;
  };
  const Case cases[] = {
      {"Origin of another site", {{"Origin", kForeignOrigin}}, true},
      {"Referer of another site without Origin", {{"Referer", std::string(kForeignOrigin) + "/page"}}, true},
      {"Sec-Fetch-Site cross-site", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"opaque Origin", {{"Origin", "null"}}, true},
      {"own host on another port", {{"Origin", kOwnOrigin + ":8080"}}, true},
      {"own Origin from a same-origin fetch",
       {{"Origin", kOwnOrigin}, {"Sec-Fetch-Site", "same-origin"}},
       false},
      {"own Referer", {{"Referer", kOwnOrigin + "/admin/tag/add"}}, false},
      {"neither header", {}, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    // A separate address for each row, from row-1 to row-8, ties the count below to this request
    // alone.
    const std::string url = "row-" + std::to_string(++row);
    const auto response = post("/admin/tag/add", {{"tag", c.name}, {"url", url}}, c.headers);
    EXPECT_EQ(response.status, c.refused ? 403 : 302) << c.name;
    // The status alone would not prove that the refusal came before the insert, so the table is
    // checked too.
    EXPECT_EQ(sql("SELECT count(*) FROM tag WHERE url = '" + url + "'"), c.refused ? "0" : "1") << c.name;
    if (c.refused) {
      EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8") << c.name << ": error page";
    }
  }

  // The name and password are right, so the foreign Origin is what causes the 403, and no cookie
  // may be set. From here to the end of the test this variable hides the fixture's signIn method.
  const auto signIn =
      post("/admin/login", {{"username", kUser}, {"password", kPassword}}, {{"Origin", kForeignOrigin}});
  EXPECT_EQ(signIn.status, 403);
  EXPECT_EQ(signIn.Header("Set-Cookie"), "");

  // The same foreign headers on a GET must not lead to a refusal, or links from other sites would
  // stop working.
  const auto list = blog_->Fetch(
      {.path = "/admin/tag",
       .headers = {{"Cookie", cookie_}, {"Origin", kForeignOrigin}, {"Sec-Fetch-Site", "cross-site"}}});
  EXPECT_EQ(list.status, 200) << "reading is no state change";
}

TEST_F(DefencesTest, ResponsesCarryTheSniffingAndReferrerHeadersAndAdminPagesRefuseFrames) {
  // The date comes from the server itself, so sending it back as If-Modified-Since yields the 304
  // row below whatever the age of the file.
  const std::string lastModified = blog_->Get("/favicon.svg").Header("Last-Modified");
  ASSERT_FALSE(lastModified.empty());
  ASSERT_NO_FATAL_FAILURE(signIn());
  struct Case {
    std::string name;
    testsupport::HttpRequest request;
    int status;
    bool admin;
  };
  // The refusal row sends no token and still expects 403, not the redirect to the sign-in page:
  // the origin check comes before the session check. The rows also cover answers made without a
  // page, such as the redirect and the 304, which need the headers just the same.
  const Case cases[] = {
      {"admin page", {.path = "/admin", .headers = {{"Cookie", cookie_}}}, 200, true},
      {"admin page signed out", {.path = "/admin"}, 302, true},
      {"admin refusal",
       {.method = "POST", .path = "/admin/tag/add", .headers = {{"Origin", kForeignOrigin}}},
       403,
       true},
      {"public page", {.path = "/"}, 200, false},
      {"static file", {.path = "/favicon.svg"}, 200, false},
      {"error page", {.path = "/no-such-page"}, 404, false},
      {"not modified",
       {.path = "/favicon.svg", .headers = {{"If-Modified-Since", lastModified}}},
       304,
       false},
  };
  for (const Case& c : cases) {
    const auto response = blog_->Fetch(c.request);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(response.Header("Referrer-Policy"), "strict-origin-when-cross-origin") << c.name;
    // Header gives an empty string when the header is absent, so public answers must carry no
    // framing rule at all.
    EXPECT_EQ(response.Header("Content-Security-Policy"), c.admin ? "frame-ancestors 'none'" : "") << c.name;
    EXPECT_EQ(response.Header("X-Frame-Options"), c.admin ? "DENY" : "") << c.name;
  }
}

// No shared cache may keep an author's page: every admin answer says so,
// whatever its status and whoever answered it, and public pages do not.
TEST_F(DefencesTest, AdminAnswersAreNeverStored) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  const Headers signedIn = {{"Cookie", cookie_}};
  const Headers form = {{"Cookie", cookie_}, {"Content-Type", "application/x-www-form-urlencoded"}};
  struct Case {
    std::string name;
    testsupport::HttpRequest request;
    int status;
    // The default is the admin value, so rows that leave it out expect no-store and the public
    // rows at the end state their own.
    std::string cacheControl = "no-store";
  };
  // The rows vary who produces the answer: a page, a redirect, the origin check, the router's 404
  // or the body reader. The oversized sign-in body is 4 * 1024 * 1024 + 1 = 4194305 bytes, one
  // over 4 MiB, and is refused with 413. The prefix is matched without regard to letter case, so
  // /ADMIN/no-such-page counts as admin, but as a whole path segment, so /administrator does not.
  const Case cases[] = {
      {"article list", {.path = "/admin", .headers = signedIn}, 200},
      {"tag list", {.path = "/admin/tag", .headers = signedIn}, 200},
      {"article editor", {.path = "/admin/article/edit/" + id("article", "first"), .headers = signedIn}, 200},
      {"HEAD of the new article form",
       {.method = "HEAD", .path = "/admin/article/add", .headers = signedIn},
       200},
      {"sign-in page", {.path = "/admin/login"}, 200},
      {"failed sign-in",
       {.method = "POST",
        .path = "/admin/login",
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = Encode({{"username", kUser}, {"password", "wrong"}})},
       200},
      {"redirect when signed out", {.path = "/admin/tag"}, 302},
      {"saved tag",
       {.method = "POST",
        .path = "/admin/tag/add",
        .headers = form,
        .body = Encode({{"tag", "Новый"}, {"url", "new"}})},
       302},
      {"refused state change",
       {.method = "POST",
        .path = "/admin/tag/add",
        .headers = {{"Cookie", cookie_}, {"Origin", kForeignOrigin}}},
       403},
      {"no such admin page", {.path = "/admin/no-such-page", .headers = signedIn}, 404},
      {"no such admin page, other letter case", {.path = "/ADMIN/no-such-page", .headers = signedIn}, 404},
      {"preview",
       {.method = "POST",
        .path = "/admin/article/preview",
        .headers = form,
        .body = Encode({{"title", "Проба"}, {"text", "Текст"}})},
       200},
      {"draft preview",
       {.path = "/admin/article/preview/" + id("article", "draft"), .headers = signedIn},
       200},
      {"a sign-in body the reader refuses",
       {.method = "POST", .path = "/admin/login", .body = std::string(4 * 1024 * 1024 + 1, 'a')},
       413},
      {"public page", {.path = "/"}, 200, "no-cache"},
      {"public error page", {.path = "/no-such-page"}, 404, ""},
      {"a public page whose path begins like the admin area's", {.path = "/administrator"}, 404, ""},
  };
  for (const Case& c : cases) {
    const auto response = blog_->Fetch(c.request);
    EXPECT_EQ(response.status, c.status) << c.name;
    // An empty expected value means that the header must be missing, as on the public error pages.
    EXPECT_EQ(response.Header("Cache-Control"), c.cacheControl) << c.name;
  }
}

// The origin the admin area expects follows SITE_URL's scheme too.
TEST_F(DefencesTest, TheTokenCookieIsSecureOnAnHTTPSSite) {
  struct Case {
    std::string siteURL;
    bool https;
  };
  // The scheme is compared without regard to letter case, and an empty SITE_URL counts as plain
  // http.
  for (const Case& c : {
           Case{"https://blog.example", true},
           Case{"HTTPS://Blog.Example", true},
           Case{"http://blog.example", false},
           Case{"", false},
       }) {
    // The setting is given when the server starts, so each case starts the server anew. The first
    // argument is the token's lifetime in seconds.
    ASSERT_NO_FATAL_FAILURE(start(3600, "SITE_URL=" + c.siteURL + "\n"));
    const auto response = post("/admin/login", {{"username", kUser}, {"password", kPassword}},
                               {{"Origin", (c.https ? "https://" : "http://") + std::string("127.0.0.1")}});
    EXPECT_EQ(response.status, 302) << c.siteURL;
    const std::string cookie = response.Header("Set-Cookie");
    // The end of the cookie is compared as a whole, so Secure must be present in its place on an
    // https site and absent otherwise.
    EXPECT_TRUE(cookie.ends_with(c.https ? "; HttpOnly; Secure; SameSite=Lax" : "; HttpOnly; SameSite=Lax"))
        << c.siteURL << ": " << cookie;
  }
}

}  // namespace
}  // namespace admintest
