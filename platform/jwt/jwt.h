#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/error.h"

// JSON Web Tokens in compact form, signed with HMAC-SHA-256 (HS256).
namespace platform::jwt {

struct Token {
  nlohmann::json header;
  nlohmann::json claims;
  std::string signature;  // the third part, as it came
};

// The compact token for `claims` (a JSON object), with the header
// {"alg":"HS256","typ":"JWT"}, signed with the bytes of `key`.
Result<std::string> SignHS256(const nlohmann::json& claims, std::string_view key);

// Parses `token` and checks it: three base64url parts, JSON objects, "alg"
// exactly "HS256", the signature under `key`, and the time claims at the Unix
// second `now`: "exp" must lie after it, "nbf" and "iat" must not lie after it.
Result<Token> VerifyHS256(std::string_view token, std::string_view key, std::int64_t now);

}  // namespace platform::jwt
