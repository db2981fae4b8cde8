#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/models/models.h"
#include "platform/base/error.h"

namespace platform::http {
class Ctx;
}

namespace interfaces {

// Who a verified admin token names: the account, its session (0 for a token
// older than sessions, which ends only with its exp) and the token's exp.
struct Principal {
  std::string Username;
  std::int64_t Session = 0;
  std::int64_t Expires = 0;
};

// The per-request value under which the admin guard leaves the verified
// token, and from which GetPrincipal reads it.
inline constexpr std::string_view kUserLocal = "user";

// Password hashes and the admin token.
class Auth {
 public:
  virtual ~Auth() = default;

  // The bcrypt hash (version 2a, cost 10) of the password, for creating an account.
  virtual platform::Result<std::string> GeneratePasswordHash(std::string_view password) const = 0;
  // A signed token naming the user and its session (the "jti" claim),
  // valid for JWT_LIFETIME seconds from now.
  virtual platform::Result<std::string> GenerateToken(const models::User& user,
                                                      std::int64_t session) const = 0;
  // Who the token the guard verified for this request names; nothing for a
  // request that carries none.
  virtual std::optional<Principal> GetPrincipal(const platform::http::Ctx& c) const = 0;
  // Whether the token is past half its life: the next admin request renews it.
  virtual bool DueForRenewal(const Principal& who) const = 0;
  // Whether the password matches the stored hash; false for any malformed hash.
  virtual bool IsCorrectPassword(std::string_view password, std::string_view hash) const = 0;
  // Checks the password against a hash that belongs to no account, of the
  // cost GeneratePasswordHash uses, and forgets the outcome: a sign-in under
  // a name without an account takes as long as one with a wrong password.
  virtual void CheckPasswordWithoutAccount(std::string_view password) const = 0;
};

}  // namespace interfaces
