// Signing in through the real server, a real PostgreSQL and the real templates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>

#include "tests/admin/admin.h"

namespace admintest {
namespace {

using testing::HasSubstr;
using testing::Not;

// One message serves an unknown name and a wrong password alike, so the page does not tell which
// of the two was wrong.
constexpr const char* kRefused = "Неверное имя пользователя или пароль.";

using LoginTest = AdminTest;

// How many times the server looked an account up.
long userLookups(const testsupport::Database& db) {
  // The count covers the whole log so far, so callers take the difference of two calls. The table
  // name is quoted in the search because user is a reserved word in PostgreSQL.
  auto statements = testsupport::LoggedStatements(db.Name());
  EXPECT_TRUE(statements) << statements.error().Text();
  // EXPECT_TRUE does not stop the function, so a log that could not be read is replaced by an
  // empty list and counts as zero.
  return std::ranges::count_if(statements.value_or(std::vector<std::string>{}), [](const std::string& s) {
    return s.find("FROM \"user\"") != std::string::npos;
  });
}

TEST_F(LoginTest, EveryMethodButPostShowsAnEmptyForm) {
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    const auto page = blog_->Fetch({.method = method, .path = "/admin/login"});
    EXPECT_EQ(page.status, 200) << method;
    EXPECT_THAT(page.body, HasSubstr("<h1>")) << method;
    EXPECT_THAT(page.body, HasSubstr(R"(name="username" type="text" value="")")) << method;
    EXPECT_THAT(page.body, Not(HasSubstr(kRefused))) << method;
    EXPECT_THAT(page.body, Not(HasSubstr("admin-header"))) << method << ": no layout";
  }
}

TEST_F(LoginTest, FailedSignInsShowTheFormAgain) {
  struct Case {
    const char* name;
    Fields form;
    bool looksUp;
  };
  // An account is looked up only when both fields are filled in. "Admin" is looked up and not
  // found as "admin", so user names are case-sensitive.
  for (const Case& c : {
           Case{"empty password", {{"username", "admin"}, {"password", ""}}, false},
           Case{"no fields", {}, false},
           Case{"user name in another case", {{"username", "Admin"}, {"password", kPassword}}, true},
           Case{"no such user", {{"username", "nobody"}, {"password", kPassword}}, true},
           Case{"wrong password", {{"username", "admin"}, {"password", "S3cret"}}, true},
       }) {
    const long before = userLookups(*db_);
    const auto page = post("/admin/login", c.form);
    EXPECT_EQ(page.status, 200) << c.name;
    EXPECT_THAT(page.body, HasSubstr(kRefused)) << c.name;
    EXPECT_EQ(page.Header("Set-Cookie"), "") << c.name;
    EXPECT_EQ(userLookups(*db_) - before, c.looksUp ? 1 : 0) << c.name;
    // The user name is the first field in these forms. The check for an empty form keeps the "no
    // fields" case from reading an element that is not there.
    if (!c.form.empty()) {
      EXPECT_THAT(page.body, HasSubstr("value=\"" + c.form[0].second + "\"")) << c.name << ": name kept";
    }
  }
}

TEST_F(LoginTest, SuccessSetsTheTokenCookieAndOpensTheAdminArea) {
  EXPECT_EQ(get("/admin").status, 302) << "signed out";
  // The system clock, as the server reads it: time() lags it by up to a tick.
  const auto seconds = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  // The clock is read on both sides of the request, so the expiry must lie between the two
  // readings plus 3600. With readings of 100 and 101, it has to be 3700 or 3701.
  const std::time_t before = seconds();
  const auto response = post("/admin/login", {{"username", kUser}, {"password", kPassword}});
  const std::time_t after = seconds();
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin");
  const auto cookies = response.Headers("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);

  std::smatch m;
  // The first group captures the token, three parts joined by dots, and the second the date
  // without its zone.
  const std::regex form(
      R"(token=([\w-]+\.[\w-]+\.[\w-]+); Expires=(\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2}) GMT; )"
      R"(Path=/; HttpOnly; SameSite=Lax)");
  ASSERT_TRUE(std::regex_match(cookies[0], m, form)) << cookies[0];
  std::tm expires{};
  ASSERT_NE(strptime(m[2].str().c_str(), "%a, %d %b %Y %H:%M:%S", &expires), nullptr);
  // The date is in GMT, so timegm is needed; mktime would read it in the machine's local zone and
  // shift the result.
  const std::time_t at = timegm(&expires);
  EXPECT_GE(at, before + 3600);
  EXPECT_LE(at, after + 3600);

  // From here get sends the token just received, which proves that the cookie itself opens the
  // admin area.
  cookie_ = "token=" + m[1].str();
  const auto list = get("/admin");
  EXPECT_EQ(list.status, 200);
  EXPECT_THAT(list.body, HasSubstr("<h1>Статьи</h1>"));
}

TEST_F(LoginTest, ATokenWithNoLifetimeIsRefusedAtOnce) {
  // With a lifetime of 0 the token expires at the moment it is issued. Signing in still succeeds,
  // but the next request must already be redirected, even within the same second.
  ASSERT_NO_FATAL_FAILURE(start(0));
  ASSERT_NO_FATAL_FAILURE(signIn());
  const auto list = get("/admin");
  EXPECT_EQ(list.status, 302);
  EXPECT_EQ(list.Header("Location"), "/admin/login");
}

}  // namespace
}  // namespace admintest
