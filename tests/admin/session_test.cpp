// Sign-in sessions: ended by signing out, on one device or all of them, and
// renewed while the author keeps working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/jwt/jwt.h"
#include "tests/admin/admin.h"

namespace admintest {
namespace {

using testing::HasSubstr;
using namespace std::chrono_literals;

// Signs in several times over and compares what each session's cookie can still do after a
// sign-out or a renewal. The tests keep cookies as plain strings and pass them explicitly to
// statusWith and postWith, so several devices or accounts can act side by side against one blog.
// The session table tells which sessions have ended, and claims() opens a token with this key,
// which must equal the blog's signing key or verification fails.
constexpr std::string_view kKey = "a-test-signing-key-longer-than-32-bytes";

class SessionTest : public AdminTest {
 protected:
  // The cookie of a fresh sign-in of `user`, leaving cookie_ as it was.
  std::string signInAs(const std::string& user = kUser, const std::string& password = kPassword) {
    const auto response = post("/admin/login", {{"username", user}, {"password", password}});
    EXPECT_EQ(response.status, 302);
    const std::string cookie = response.Header("Set-Cookie");
    // Keeps the part before the first semicolon, the form a browser sends back: "token=abc;
    // Path=/" becomes "token=abc".
    return cookie.substr(0, cookie.find(';'));
  }

  // Tells a live session from an ended one: /admin answers 200 to the first and 302, to the
  // sign-in page, to the second.
  int statusWith(const std::string& cookie) const {
    return blog_->Fetch({.path = "/admin", .headers = {{"Cookie", cookie}}}).status;
  }

  // POSTs an empty form to `path` with `cookie`.
  testsupport::HttpResponse postWith(const std::string& path, const std::string& cookie) const {
    return blog_->Fetch(
        {.method = "POST",
         .path = path,
         .headers = {{"Cookie", cookie}, {"Content-Type", "application/x-www-form-urlencoded"}}});
  }

  // The verified claims of the token in `cookie` ("token=...").
  static nlohmann::json claims(const std::string& cookie) {
    // Skips the six characters of "token=", so the cookie must be at least that long, or substr
    // throws. Verification also takes the current time, so an expired token has no claims to give.
    const auto token =
        platform::jwt::VerifyHS256(std::string_view(cookie).substr(6), kKey, std::time(nullptr));
    EXPECT_TRUE(token) << token.error().Text();
    return token ? token->claims : nlohmann::json::object();
  }
};

TEST_F(SessionTest, EachSignInIsASessionTheTokenNames) {
  // The declarators run from left to right, so `first` is the earlier session. The joined ids
  // below rely on that order: they are sorted by id and compared with the first jti, then the
  // second.
  const std::string first = signInAs(), second = signInAs();
  EXPECT_EQ(sql("SELECT count(*) FROM session WHERE ended_at IS NULL"), "2");
  EXPECT_NE(claims(first)["jti"], claims(second)["jti"]);
  EXPECT_EQ(sql("SELECT string_agg(s.id::text, ',' ORDER BY s.id) FROM session s JOIN \"user\" u ON "
                "u.id = s.user_id WHERE u.username = 'admin'"),
            claims(first)["jti"].get<std::string>() + "," + claims(second)["jti"].get<std::string>());
}

TEST_F(SessionTest, SigningOutEndsThatSessionOnly) {
  const std::string mine = signInAs(), other = signInAs();
  const auto out = postWith("/admin/logout", mine);
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.Header("Location"), "/admin/login");
  // Nothing clears the cookie in this test, so the refusal comes from the session having ended on
  // the server, not from a browser having dropped its token.
  EXPECT_EQ(statusWith(mine), 302) << "a copy of the token is refused";
  EXPECT_EQ(blog_->Fetch({.path = "/admin", .headers = {{"Cookie", mine}}}).Header("Location"),
            "/admin/login");
  EXPECT_EQ(statusWith(other), 200);
  EXPECT_EQ(sql("SELECT count(*) FROM session WHERE ended_at IS NOT NULL"), "1");
}

TEST_F(SessionTest, SigningOutEverywhereEndsEverySessionOfTheAccount) {
  // A second account is needed to show where "everywhere" stops. It is added through the
  // repository, which takes a password hash, so the password is hashed first by the service that
  // the sign-in relies on.
  auto hash = blog_->Provider().GetAuthService().GeneratePasswordHash("другой");
  ASSERT_TRUE(hash) << hash.error().Text();
  ASSERT_TRUE(blog_->Provider().GetUserRepository().Add(platform::Context::Background(), "editor", *hash));
  const std::string mine = signInAs(), laptop = signInAs(), someoneElse = signInAs("editor", "другой");

  const auto page = blog_->Fetch({.path = "/admin", .headers = {{"Cookie", mine}}});
  // The button stands outside this hidden form and submits it through its form attribute, so the
  // form's id and the button's attribute must stay the same word.
  EXPECT_THAT(page.body,
              HasSubstr(R"(<form id="logout-all" method="post" action="/admin/logout/all" hidden>)"));
  EXPECT_THAT(page.body, HasSubstr(R"(form="logout-all">Выйти на всех устройствах</button>)"));

  const auto out = postWith("/admin/logout/all", mine);
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.Header("Location"), "/admin/login");
  EXPECT_EQ(statusWith(mine), 302);
  EXPECT_EQ(statusWith(laptop), 302);
  EXPECT_EQ(statusWith(someoneElse), 200) << "another account's session";

  EXPECT_THAT(
      blog_->Fetch({.path = "/admin/login", .headers = {{"Cookie", "notice=signed-out-everywhere"}}}).body,
      HasSubstr("Вы вышли из админки на всех устройствах"));
}

TEST_F(SessionTest, ASignOutFromAnotherSiteIsRefused) {
  const std::string mine = signInAs();
  // The cookie belongs to a live session, so only the foreign Origin and Sec-Fetch-Site headers
  // can account for the 403. The 200 afterwards shows that the refusal came before any session was
  // ended.
  auto request = testsupport::HttpRequest{
      .method = "POST",
      .path = "/admin/logout/all",
      .headers = {{"Cookie", mine}, {"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}};
  EXPECT_EQ(blog_->Fetch(request).status, 403);
  EXPECT_EQ(statusWith(mine), 200);
}

TEST_F(SessionTest, ATokenPastHalfItsLifeIsRenewedWithTheSameSession) {
  constexpr int kLifetime = 6;
  // The restart comes before the sign-in, so that the token is issued with the six-second
  // lifetime.
  ASSERT_NO_FATAL_FAILURE(start(kLifetime));
  const std::string first = signInAs();
  const nlohmann::json issued = claims(first);
  const std::int64_t exp = issued["exp"];
  EXPECT_EQ(blog_->Fetch({.path = "/admin", .headers = {{"Cookie", first}}}).Header("Set-Cookie"), "")
      << "young: kept";

  // Waits for the second half of the token's life: issued at 100, it expires at 106 and is due for
  // renewal from 103. The 200 rounds of 50 ms cap the wait at about ten seconds, longer than the
  // whole lifetime.
  for (int i = 0; i < 200 && std::time(nullptr) < exp - kLifetime / 2; ++i) std::this_thread::sleep_for(50ms);
  const auto page = blog_->Fetch({.path = "/admin", .headers = {{"Cookie", first}}});
  ASSERT_EQ(page.status, 200);
  const std::string set = page.Header("Set-Cookie");
  ASSERT_TRUE(set.starts_with("token=")) << set;
  EXPECT_THAT(set, HasSubstr("; Path=/; HttpOnly; SameSite=Lax"));
  const std::string renewed = set.substr(0, set.find(';'));
  const nlohmann::json later = claims(renewed);
  EXPECT_GT(later["exp"].get<std::int64_t>(), exp);
  // Renewal moves only the expiry: the same jti means the session row goes on, so signing out
  // still ends it.
  EXPECT_EQ(later["jti"], issued["jti"]);
  EXPECT_EQ(later["name"], issued["name"]);

  // Waits out the first token's own expiry. The session itself is still open, as the renewed token
  // shows, so the first is refused for its age alone.
  for (int i = 0; i < 200 && std::time(nullptr) < exp; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(statusWith(first), 302) << "the first token has expired";
  EXPECT_EQ(statusWith(renewed), 200);
}

}  // namespace
}  // namespace admintest
