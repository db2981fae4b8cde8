#include "internal/services/auth/auth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/services/env/env.h"
#include "platform/jwt/jwt.h"

namespace services::auth {
namespace {

constexpr std::int64_t kIssued = 1'700'000'000;

std::unique_ptr<interfaces::Env> configuration(const std::string& lifetime) {
  const auto path = std::filesystem::temp_directory_path() / ("auth-" + std::to_string(getpid()) + ".env");
  std::ofstream(path) << "JWT_SECRET_KEY=signing-key\nJWT_LIFETIME=" << lifetime << "\n";
  auto env = services::env::Init(std::vector<std::string>{"app", "-config", path.string()});
  std::filesystem::remove(path);
  EXPECT_TRUE(env) << env.error().Text();
  return env ? std::move(*env) : nullptr;
}

TEST(Auth, TokenNamesTheUserAndLastsTheConfiguredLifetime) {
  const auto env = configuration("60");
  ASSERT_TRUE(env);
  const auto auth = Init(*env, [] { return kIssued; });
  models::User user;
  user.ID = 7;
  user.Username = "Анна \"admin\"";
  const auto token = auth->GenerateToken(user);
  ASSERT_TRUE(token) << token.error().Text();

  const auto verified = platform::jwt::VerifyHS256(*token, "signing-key", kIssued + 59);
  ASSERT_TRUE(verified) << verified.error().Text();
  EXPECT_EQ(verified->claims, (nlohmann::json{{"exp", kIssued + 60}, {"name", "Анна \"admin\""}}));
  EXPECT_FALSE(platform::jwt::VerifyHS256(*token, "signing-key", kIssued + 60)) << "refused from second t+L on";
}

TEST(Auth, ANonPositiveLifetimeIssuesAnExpiredToken) {
  const auto env = configuration("0");
  ASSERT_TRUE(env);
  const auto token = Init(*env, [] { return kIssued; })->GenerateToken(models::User{});
  ASSERT_TRUE(token);
  EXPECT_FALSE(platform::jwt::VerifyHS256(*token, "signing-key", kIssued));
}

TEST(Auth, PasswordsAreCheckedAgainstTheirHash) {
  const auto env = configuration("60");
  ASSERT_TRUE(env);
  const auto auth = Init(*env);
  const auto hash = auth->GeneratePasswordHash("correct horse");
  ASSERT_TRUE(hash) << hash.error().Text();
  EXPECT_TRUE(hash->starts_with("$2a$10$"));
  EXPECT_TRUE(auth->IsCorrectPassword("correct horse", *hash));
  for (const std::string& stored : {std::string(), std::string("not a hash"), hash->substr(0, 40)}) {
    EXPECT_FALSE(auth->IsCorrectPassword("correct horse", stored)) << stored;
  }
  EXPECT_FALSE(auth->IsCorrectPassword("Correct horse", *hash));
}

}  // namespace
}  // namespace services::auth
