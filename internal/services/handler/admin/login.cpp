/*
 * Signs accounts in and out of the admin area and keeps their sessions alive. A sign-in checks the
 * form, starts a session and puts a token naming that session into a cookie. SessionGuard later
 * reads the token back, turns away ended sessions and replaces tokens due for renewal. Both ways
 * of signing out share signOut and differ only in which sessions they end.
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
  // A form that breaks the field rules is refused without looking up the account, and the page
  // shows it like a wrong password.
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

// The token cookie: a token of JWT_LIFETIME, or none (an empty one that has expired).
void setTokenCookie(platform::http::Ctx& c, const interfaces::Env& env, std::string token) {
  // Read before the token is moved into the cookie below, after which its emptiness would tell
  // nothing. A cleared cookie expires at the clock's epoch, long past, so browsers drop it; with
  // JWT_LIFETIME=3600 a real one lasts an hour.
  const bool clear = token.empty();
  // HttpOnly: page scripts never need the token.
  c.SetCookie({.name = env.GetJWTCookie(),
               .value = std::move(token),
               .path = "/",
               .sameSite = "Lax",
               .expires = clear
                              ? std::chrono::system_clock::time_point()
                              : std::chrono::system_clock::now() + std::chrono::seconds(env.GetJWTLifetime()),
               .httpOnly = true,
               .secure = ServedOverHTTPS(env)});
}

// A token for session `session` of `user`, in the cookie.
platform::Result<> issueToken(const interfaces::ServiceProvider& sp, platform::http::Ctx& c,
                              const models::User& user, std::int64_t session) {
  auto token = sp.GetAuthService().GenerateToken(user, session);
  if (!token) return platform::Fail(std::move(token.error()));
  setTokenCookie(c, sp.GetEnvService(), std::move(*token));
  return {};
}

// Ends the sessions `end` names, clears the cookie and returns to the sign-in page.
platform::http::Handler signOut(const interfaces::ServiceProvider& sp, Notice notice,
                                platform::Result<> (*end)(const interfaces::Sessions&,
                                                          const platform::ContextPtr&,
                                                          const interfaces::Principal&)) {
  return [&sp, notice, end](platform::http::Ctx& c) -> platform::Result<> {
    // Without a valid token there is no session to end, but the cookie is still cleared. If ending
    // fails, the error returns first and the cookie stays, so the user can try again.
    if (const auto who = sp.GetAuthService().GetPrincipal(c)) {
      if (auto ended = end(sp.GetSessionService(), c.UserContext(), *who); !ended) return ended;
    }
    setTokenCookie(c, sp.GetEnvService(), "");
    setNotice(c, sp.GetEnvService(), notice);
    return c.Redirect(kLoginPath);
  };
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
      // An empty result is a refusal, shown on the form without saying whether the name or the
      // password was wrong.
      hasErrors = !user->has_value();
      if (!hasErrors) {
        // The session must exist before the token, which carries its number.
        auto session = sp.GetSessionService().Start(c.UserContext(), **user);
        if (!session) return platform::Fail(std::move(session.error()));
        if (auto issued = issueToken(sp, c, **user, *session); !issued) return issued;
        return c.Redirect("/admin");
      }
    }
    platform::tmpl::Map values{
        {"form", platform::tmpl::Value::Record(std::move(form))},
        {"hasErrors", hasErrors},
    };
    if (const auto notice = takeNotice(c)) values.emplace("notice", *notice);
    return c.Render("admin/login", platform::tmpl::Value(std::move(values)));
  };
}

platform::http::Handler LogoutHandler(const interfaces::ServiceProvider& sp) {
  return signOut(sp, Notice::kSignedOut,
                 [](const interfaces::Sessions& sessions, const platform::ContextPtr& ctx,
                    const interfaces::Principal& who) -> platform::Result<> {
                   // Session 0 marks a token without a session: nothing to end, and signOut only
                   // clears the cookie.
                   if (who.Session == 0) return {};
                   return sessions.End(ctx, who.Session);
                 });
}

platform::http::Handler LogoutEverywhereHandler(const interfaces::ServiceProvider& sp) {
  // Goes by the username, so it also works from a token without a session.
  return signOut(sp, Notice::kSignedOutEverywhere,
                 [](const interfaces::Sessions& sessions, const platform::ContextPtr& ctx,
                    const interfaces::Principal& who) { return sessions.EndAll(ctx, who.Username); });
}

platform::http::Handler SessionGuard(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    const auto who = sp.GetAuthService().GetPrincipal(c);
    // Requests without a principal are passed on too; refusing them is the token guard's task.
    if (!who || who->Session == 0) return c.Next();
    const interfaces::Sessions& sessions = sp.GetSessionService();
    if (sessions.Ended(who->Session)) return c.Redirect(kLoginPath);
    if (sp.GetAuthService().DueForRenewal(*who)) {
      if (auto renewed = sessions.Renew(c.UserContext(), who->Session); !renewed) {
        // The session can end between the check above and this renewal, so not found is treated as
        // ended, not as an error.
        if (renewed.error().Is(interfaces::kNotFound)) return c.Redirect(kLoginPath);
        return renewed;
      }
      // The principal gives only the username, so that is all the new token's user has. The
      // session number stays the same, which lets a later sign-out still end it.
      if (auto issued = issueToken(sp, c, models::User{.Username = who->Username}, who->Session); !issued) {
        return issued;
      }
    }
    return c.Next();
  };
}

}  // namespace handler::admin
