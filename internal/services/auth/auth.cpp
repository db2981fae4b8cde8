#include "internal/services/auth/auth.h"

#include <chrono>

#include "platform/bcrypt/bcrypt.h"
#include "platform/http/ctx.h"
#include "platform/jwt/jwt.h"

namespace services::auth {

namespace {

class auth final : public interfaces::Auth {
 public:
  auth(const interfaces::Env& env, Clock clock) : env_(env), clock_(std::move(clock)) {}

  platform::Result<std::string> GeneratePasswordHash(std::string_view password) const override {
    return platform::bcrypt::Hash(password, platform::bcrypt::kDefaultCost);
  }

  platform::Result<std::string> GenerateToken(const models::User& user) const override {
    const nlohmann::json claims = {{"name", user.Username}, {"exp", clock_() + env_.GetJWTLifetime()}};
    return platform::jwt::SignHS256(claims, env_.GetJWTSecretKey());
  }

  nlohmann::json GetClaims(const platform::http::Ctx& c) const override {
    const std::any* local = c.Locals(kUserLocal);
    if (local == nullptr) return nlohmann::json::object();
    const auto* token = std::any_cast<platform::jwt::Token>(local);
    return token == nullptr ? nlohmann::json::object() : token->claims;
  }

  bool IsCorrectPassword(std::string_view password, std::string_view hash) const override {
    return platform::bcrypt::Matches(password, hash);
  }

 private:
  const interfaces::Env& env_;
  Clock clock_;
};

std::int64_t systemClock() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

}  // namespace

std::unique_ptr<interfaces::Auth> Init(const interfaces::Env& env) { return Init(env, systemClock); }

std::unique_ptr<interfaces::Auth> Init(const interfaces::Env& env, Clock clock) {
  return std::make_unique<auth>(env, std::move(clock));
}

}  // namespace services::auth
