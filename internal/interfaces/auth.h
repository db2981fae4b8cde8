#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/models/models.h"
#include "platform/base/error.h"

namespace platform::http {
class Ctx;
}

namespace interfaces {

// The per-request value under which the admin guard leaves the verified
// token, and from which GetClaims reads it.
inline constexpr std::string_view kUserLocal = "user";

// Password hashes and the admin token.
class Auth {
 public:
  virtual ~Auth() = default;

  // The bcrypt hash (version 2a, cost 10) of the password, for creating an account.
  virtual platform::Result<std::string> GeneratePasswordHash(std::string_view password) const = 0;
  // A signed token naming the user, valid for JWT_LIFETIME seconds from now.
  virtual platform::Result<std::string> GenerateToken(const models::User& user) const = 0;
  // The claims of the token the guard verified for this request; an empty
  // object for a request that carries none.
  virtual nlohmann::json GetClaims(const platform::http::Ctx& c) const = 0;
  // Whether the password matches the stored hash; false for any malformed hash.
  virtual bool IsCorrectPassword(std::string_view password, std::string_view hash) const = 0;
  // Checks the password against a hash that belongs to no account, of the
  // cost GeneratePasswordHash uses, and forgets the outcome: a sign-in under
  // a name without an account takes as long as one with a wrong password.
  virtual void CheckPasswordWithoutAccount(std::string_view password) const = 0;
};

}  // namespace interfaces
