/*
 * Issues signed tokens for signed-in users, reads their claims back from a request, and hashes and
 * checks passwords with bcrypt. GenerateToken writes the name, session and expiry; on later
 * requests GetPrincipal takes them from the token stored in the request's locals, and
 * DueForRenewal judges the result by the same clock. Init refuses an empty signing key and
 * prepares the hash that stands in for a missing account.
 */
#include "internal/services/auth/auth.h"

#include <charconv>
#include <chrono>
#include <random>

#include "platform/bcrypt/bcrypt.h"
#include "platform/http/ctx.h"
#include "platform/jwt/jwt.h"
#include "platform/log/log.h"

namespace services::auth {

namespace {

// Keeps a reference to the configuration, which must outlive it, and reads the key and lifetime
// from there on each use.
class tokenAuth final : public interfaces::Auth {
 public:
  tokenAuth(const interfaces::Env& env, Clock clock, std::string noAccountHash)
      : env_(env), clock_(std::move(clock)), noAccountHash_(std::move(noAccountHash)) {}

  platform::Result<std::string> GeneratePasswordHash(std::string_view password) const override {
    return platform::bcrypt::Hash(password, platform::bcrypt::kDefaultCost);
  }

  platform::Result<std::string> GenerateToken(const models::User& user, std::int64_t session) const override {
    // The lifetime is in seconds, like the clock: issued at 1000 with a lifetime of 60, the token
    // carries "exp" 1060.
    const nlohmann::json claims = {
        {"name", user.Username}, {"jti", std::to_string(session)}, {"exp", clock_() + env_.GetJWTLifetime()}};
    return platform::jwt::SignHS256(claims, env_.GetJWTSecretKey());
  }

  // Checks no signature or expiry itself; it relies on whoever stored the token under kUserLocal.
  // Missing or mistyped claims leave the field at its default instead of failing.
  std::optional<interfaces::Principal> GetPrincipal(const platform::http::Ctx& c) const override {
    const std::any* local = c.Locals(interfaces::kUserLocal);
    // The pointer form of any_cast gives null for a value of another type, where the reference
    // form would throw.
    const auto* token = local == nullptr ? nullptr : std::any_cast<platform::jwt::Token>(local);
    if (token == nullptr) return std::nullopt;
    const nlohmann::json& claims = token->claims;
    interfaces::Principal who;
    if (const auto name = claims.find("name"); name != claims.end() && name->is_string()) {
      who.Username = name->get<std::string>();
    }
    // RFC 7519 makes "jti" a string; ours holds the session's decimal id.
    if (const auto jti = claims.find("jti"); jti != claims.end() && jti->is_string()) {
      const auto& text = jti->get_ref<const std::string&>();
      // Text that does not begin with a number, or a number too large for the field, leaves
      // Session unchanged.
      std::from_chars(text.data(), text.data() + text.size(), who.Session);
    }
    if (const auto exp = claims.find("exp"); exp != claims.end() && exp->is_number()) {
      who.Expires = exp->get<std::int64_t>();
    }
    return who;
  }

  // Due once half the lifetime or less remains: with 3600 seconds, from 1800 left onwards, and
  // also after expiry. A principal with session 0 is never due.
  bool DueForRenewal(const interfaces::Principal& who) const override {
    return who.Session != 0 && who.Expires - clock_() <= env_.GetJWTLifetime() / 2;
  }

  bool IsCorrectPassword(std::string_view password, std::string_view hash) const override {
    return platform::bcrypt::Matches(password, hash);
  }

  // The result is dropped on purpose; only the time counts. The stored hash has the cost of a real
  // one, so an unknown name takes about as long to refuse as a wrong password.
  void CheckPasswordWithoutAccount(std::string_view password) const override {
    (void)platform::bcrypt::Matches(password, noAccountHash_);
  }

 private:
  const interfaces::Env& env_;
  Clock clock_;
  std::string noAccountHash_;
};

std::int64_t systemClock() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

// The hash of a random password that nobody knows, salted afresh in every process.
platform::Result<std::string> noAccountHash() {
  std::random_device random;
  std::string password;
  // Four numbers of at most ten digits stay within 40 bytes, below the 72 that bcrypt takes into
  // account.
  for (int i = 0; i < 4; ++i) password += std::to_string(random());
  return platform::bcrypt::Hash(password, platform::bcrypt::kDefaultCost);
}

}  // namespace

platform::Result<std::unique_ptr<interfaces::Auth>> Init(const interfaces::Env& env) {
  return Init(env, systemClock);
}

platform::Result<std::unique_ptr<interfaces::Auth>> Init(const interfaces::Env& env, Clock clock) {
  const std::size_t keyBytes = env.GetJWTSecretKey().size();
  if (keyBytes == 0) {
    return platform::Fail("JWT_SECRET_KEY is empty: set it to a random text of at least " +
                          std::to_string(kMinSigningKeyBytes) + " bytes");
  }
  // Only a warning: a key of 31 bytes still starts the service, one of 32 starts it silently.
  if (keyBytes < kMinSigningKeyBytes) {
    platform::log::Print("[Warning]: JWT_SECRET_KEY holds " + std::to_string(keyBytes) +
                         " bytes; a random text of at least " + std::to_string(kMinSigningKeyBytes) +
                         " bytes is much harder to guess");
  }
  // Made once at start, so that no sign-in has to pay for it.
  auto hash = noAccountHash();
  if (!hash) return platform::Fail(std::move(hash.error()));
  return std::make_unique<tokenAuth>(env, std::move(clock), std::move(*hash));
}

}  // namespace services::auth
