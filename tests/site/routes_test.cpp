// The assembled route table: middleware order, the metrics page, the admin
// guard and the sign-in rate limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/jwt/jwt.h"
#include "tests/site/site.h"
#include "tests/support/blog.h"

namespace sitetest {
namespace {

using testing::HasSubstr;

constexpr const char* kConfig =
    "BASIC_AUTH_USER=operator\nBASIC_AUTH_PASSWORD=s3cret\nJWT_SECRET_KEY=signing-key\nJWT_COOKIE=token\n"
    "JWT_LIFETIME=3600\n";

class RoutesTest : public SiteTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SiteTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(start(kConfig));
  }

  static std::string token(std::string_view key, std::int64_t lifetime = 3600) {
    return *platform::jwt::SignHS256({{"exp", std::time(nullptr) + lifetime}, {"name", "admin"}}, key);
  }
};

TEST_F(RoutesTest, MetricsPageIsBehindBasicAuthentication) {
  const auto refused = blog_->Get("/metrics");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.Header("WWW-Authenticate"), "basic realm=Restricted");
  EXPECT_EQ(refused.body, "Unauthorized");
  EXPECT_EQ(
      blog_->Fetch({.path = "/metrics", .headers = {{"Authorization", "Basic b3BlcmF0b3I6d3Jvbmc="}}}).status,
      401);

  const std::pair<std::string, std::string> credentials = {"Authorization", "Basic b3BlcmF0b3I6czNjcmV0"};
  const auto json =
      blog_->Fetch({.path = "/metrics", .headers = {credentials, {"Accept", "application/json"}}});
  ASSERT_EQ(json.status, 200);
  const auto stats = nlohmann::json::parse(json.body);
  for (const char* member : {"cpu", "ram", "conns"}) EXPECT_TRUE(stats["pid"].contains(member)) << member;
  for (const char* member : {"cpu", "ram", "total_ram", "load_avg", "conns"}) {
    EXPECT_TRUE(stats["os"].contains(member)) << member;
  }

  const auto html = blog_->Fetch({.path = "/metrics", .headers = {credentials}});
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(html.body, HasSubstr("<title>bukvoplet.ru metrics</title>"));
  EXPECT_EQ(blog_->Fetch({.method = "HEAD", .path = "/metrics", .headers = {credentials}}).status, 405);
}

TEST_F(RoutesTest, StaticFilesComeBeforeCors) {
  const auto robots = blog_->Get("/robots.txt");
  EXPECT_EQ(robots.status, 200);
  EXPECT_EQ(robots.body, "User-agent: *\n");
  EXPECT_EQ(robots.Header("Access-Control-Allow-Origin"), "");

  EXPECT_EQ(blog_->Get("/").Header("Access-Control-Allow-Origin"), "*") << "an empty origin list allows all";
  const auto preflight = blog_->Fetch({.method = "OPTIONS", .path = "/admin/anything"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
}

TEST_F(RoutesTest, UnknownMethodsAreRefusedBeforeAnyMiddleware) {
  const auto response = blog_->Fetch({.method = "BREW", .path = "/"});
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "Invalid http method");
  EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "");
}

TEST_F(RoutesTest, TheAdminAreaNeedsAValidTokenCookie) {
  struct Case {
    const char* name;
    std::string path;
    std::string cookie;
    int status;
  };
  const std::string valid = "token=" + token("signing-key");
  for (const Case& c : {
           Case{"no cookie", "/admin", "", 302},
           Case{"no cookie, no such route", "/admin/article/edit/abc", "", 302},
           Case{"other key", "/admin", "token=" + token("other-key"), 302},
           Case{"expired", "/admin", "token=" + token("signing-key", -1), 302},
           Case{"other cookie name", "/admin", "session=" + token("signing-key"), 302},
           Case{"login path with a slash", "/admin/login/", "", 302},
           Case{"valid, no such route", "/admin/article/edit/abc", valid, 404},
       }) {
    const auto response = blog_->Fetch({.path = c.path, .headers = {{"Cookie", c.cookie}}});
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status == 302) {
      EXPECT_EQ(response.Header("Location"), "/admin/login") << c.name;
    }
  }
}

TEST_F(RoutesTest, SignInAllowsTenRequestsPerAddressIn30Seconds) {
  for (int i = 1; i <= 10; ++i) {
    const auto response = blog_->Fetch({.method = i % 2 ? "GET" : "POST", .path = "/admin/login"});
    EXPECT_NE(response.status, 429) << i;
    EXPECT_EQ(response.Header("X-RateLimit-Remaining"), std::to_string(10 - i)) << i;
  }
  const auto refused = blog_->Get("/admin/login");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests");
  EXPECT_FALSE(refused.Header("Retry-After").empty());
}

}  // namespace
}  // namespace sitetest
