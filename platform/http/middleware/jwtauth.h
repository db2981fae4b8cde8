#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/ctx.h"

// Lets a request through only with a valid HS256 token in a cookie.
namespace platform::http::jwtauth {

struct Config {
  std::string cookie;                       // the cookie that carries the token; no other source is read
  std::string signingKey;                   // the HMAC-SHA-256 key
  std::string contextKey = "user";          // the per-request value that receives the verified jwt::Token
  std::function<bool(const Ctx&)> skip;     // requests passed on without any check
  std::function<Result<>(Ctx&)> onFailure;  // the answer to every refused request; default 401
  std::function<std::int64_t()> clock;      // Unix seconds now; default the system clock
};

Handler New(Config config);

}  // namespace platform::http::jwtauth
