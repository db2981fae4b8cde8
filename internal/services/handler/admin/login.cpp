/*
 * Signs a user in and out of the admin area by setting and clearing the token cookie. A POST goes
 * through signIn, which separates a refusal, an empty optional that shows the form again, from a
 * real failure, which ends the request. Success stores a generated token in the cookie and
 * redirects to the admin area. Logout expires that same cookie and leaves a notice for the sign-in
 * page.
 */
#include <chrono>
#include <optional>

#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/admin/notice.h"
#include "platform/base/text.h"
#include "platform/tmpl/value.h"
#include "platform/validate/validate.h"

namespace handler::admin {

namespace {

constexpr std::string_view kLoginPath = "/admin/login";

// Whether the form names an account and its password. A missing account is
// a refusal like a wrong password, and costs as much; only other lookup
// failures are errors.
platform::Result<std::optional<models::User>> signIn(const interfaces::ServiceProvider& sp,
                                                     const platform::validate::Validator& validator,
                                                     const platform::http::Ctx& c,
                                                     const models::LoginForm& form) {
  auto failures = validator.Struct(form);
  if (!failures) return platform::Fail(std::move(failures.error()));
  // An incomplete form is refused before the account is looked up.
  if (!failures->empty()) return std::nullopt;
  auto user = sp.GetUserRepository().Get(c.UserContext(), form.Username);
  if (!user) {
    if (!user.error().Is(interfaces::kNotFound)) return platform::Fail(std::move(user.error()));
    sp.GetAuthService().CheckPasswordWithoutAccount(form.Password);
    return std::nullopt;
  }
  if (!sp.GetAuthService().IsCorrectPassword(form.Password, user->Password)) return std::nullopt;
  return std::move(*user);
}

}  // namespace

bool ServedOverHTTPS(const interfaces::Env& env) {
  return platform::EqualFold(std::string_view(env.GetSiteURL()).substr(0, 8), "https://");
}

platform::http::Handler LoginHandler(const interfaces::ServiceProvider& sp) {
  return [&sp, validator = platform::validate::Validator()](platform::http::Ctx& c) -> platform::Result<> {
    models::LoginForm form;
    bool hasErrors = false;
    if (c.Method() == "POST") {
      if (auto parsed = c.BodyParser(form); !parsed) return parsed;
      auto user = signIn(sp, validator, c, form);
      if (!user) return platform::Fail(std::move(user.error()));
      // Incomplete fields, an unknown account and a wrong password all set the same flag, so the
      // page does not tell which it was.
      hasErrors = !user->has_value();
      if (!hasErrors) {
        auto token = sp.GetAuthService().GenerateToken(**user);
        if (!token) return platform::Fail(std::move(token.error()));
        // The lifetime is in seconds: 3600 makes the cookie expire an hour from now.
        const interfaces::Env& env = sp.GetEnvService();
        // HttpOnly: page scripts never need the token.
        c.SetCookie({.name = env.GetJWTCookie(),
                     .value = std::move(*token),
                     .path = "/",
                     .sameSite = "Lax",
                     .expires = std::chrono::system_clock::now() + std::chrono::seconds(env.GetJWTLifetime()),
                     .httpOnly = true,
                     .secure = ServedOverHTTPS(env)});
        return c.Redirect("/admin");
      }
    }
    platform::tmpl::Map values{
        {"form", platform::tmpl::Value::Record(std::move(form))},
        {"hasErrors", hasErrors},
    };
    // This page is rendered without the admin layout, so it does not go through renderPage and
    // takes the notice itself.
    if (const auto notice = takeNotice(c)) values.emplace("notice", *notice);
    return c.Render("admin/login", platform::tmpl::Value(std::move(values)));
  };
}

platform::http::Handler LogoutHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    const interfaces::Env& env = sp.GetEnvService();
    // Name and path must equal those used at sign-in, or the browser would keep the old cookie
    // beside this one. The default time point is the clock's epoch, long past, which makes the
    // browser drop it.
    c.SetCookie({.name = env.GetJWTCookie(),
                 .path = "/",
                 .sameSite = "Lax",
                 .expires = std::chrono::system_clock::time_point(),
                 .httpOnly = true,
                 .secure = ServedOverHTTPS(env)});
    setNotice(c, env, Notice::kSignedOut);
    return c.Redirect(kLoginPath);
  };
}

}  // namespace handler::admin
