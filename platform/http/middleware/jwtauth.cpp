/*
 * Guards the handlers behind it with an HS256 token read from one cookie. New fills in a missing
 * failure answer and clock; the handler it returns verifies the token and leaves it in the
 * request's locals.
 */
#include "platform/http/middleware/jwtauth.h"

#include <chrono>

#include "platform/jwt/jwt.h"

namespace platform::http::jwtauth {

Handler New(Config config) {
  if (!config.onFailure) {
    config.onFailure = [](Ctx& c) {
      c.Status(401);
      return c.SendString("Unauthorized");
    };
  }
  if (!config.clock) {
    config.clock = [] {
      return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
          .time_since_epoch()
          .count();
    };
  }
  return [config = std::move(config)](Ctx& c) -> Result<> {
    if (config.skip && config.skip(c)) return c.Next();
    const std::string_view token = c.Cookies(config.cookie);
    if (token.empty()) return config.onFailure(c);
    auto verified = ::platform::jwt::VerifyHS256(token, config.signingKey, config.clock());
    // The reason for the refusal is dropped, so a bad token gets the same answer as a missing
    // cookie.
    if (!verified) return config.onFailure(c);
    c.Locals(config.contextKey, std::move(*verified));
    return c.Next();
  };
}

}  // namespace platform::http::jwtauth
