/*
 * Tests the authentication service over a configuration read from a real temporary file. Tokens
 * are issued under a fixed clock and verified at chosen seconds, so expiry is checked to the
 * second without waiting; the password tests run real bcrypt.
 */
#include "internal/services/auth/auth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/services/env/env.h"
#include "platform/base/blocking.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/jwt/jwt.h"

namespace services::auth {
namespace {

constexpr std::int64_t kIssued = 1'700'000'000;
// Exactly 32 bytes, the shortest key that draws no warning.
constexpr const char* kKey = "signing-key-of-thirty-two-bytes!";

// Uses EXPECT because ASSERT works only in functions returning void; a failure therefore yields
// null, which the tests check before going on.
std::unique_ptr<interfaces::Env> configuration(const std::string& lifetime) {
  const platform::TempDir dir("auth");
  const auto path =
      dir.Write("test.env", "JWT_SECRET_KEY=" + std::string(kKey) + "\nJWT_LIFETIME=" + lifetime + "\n");
  auto env = services::env::Init(std::vector<std::string>{"app", "-config", path.string()});
  EXPECT_TRUE(env) << env.error().Text();
  return env ? std::move(*env) : nullptr;
}

TEST(Auth, TokenNamesTheUserAndLastsTheConfiguredLifetime) {
  const auto env = configuration("60");
  ASSERT_TRUE(env);
  const auto auth = Init(*env, [] { return kIssued; });
  ASSERT_TRUE(auth) << auth.error().Text();
  models::User user;
  user.ID = 7;
  // Quotes and non-Latin letters show that the name survives the JSON encoding in both directions.
  user.Username = "Анна \"admin\"";
  const auto token = (*auth)->GenerateToken(user, 12);
  ASSERT_TRUE(token) << token.error().Text();

  // With a lifetime of 60, second 59 is the last one accepted; the check at 60 below must fail.
  const auto verified = platform::jwt::VerifyHS256(*token, kKey, kIssued + 59);
  ASSERT_TRUE(verified) << verified.error().Text();
  EXPECT_EQ(verified->claims,
            (nlohmann::json{{"exp", kIssued + 60}, {"jti", "12"}, {"name", "Анна \"admin\""}}));
  EXPECT_FALSE(platform::jwt::VerifyHS256(*token, kKey, kIssued + 60)) << "refused from second t+L on";
}

TEST(Auth, ANonPositiveLifetimeIssuesAnExpiredToken) {
  const auto env = configuration("0");
  ASSERT_TRUE(env);
  const auto auth = Init(*env, [] { return kIssued; });
  ASSERT_TRUE(auth) << auth.error().Text();
  const auto token = (*auth)->GenerateToken(models::User{}, 1);
  ASSERT_TRUE(token);
  // A lifetime of 0 makes "exp" equal to the time of issue, which already counts as expired.
  EXPECT_FALSE(platform::jwt::VerifyHS256(*token, kKey, kIssued));
}

TEST(Auth, PasswordsAreCheckedAgainstTheirHash) {
  const auto env = configuration("60");
  ASSERT_TRUE(env);
  const auto initialized = Init(*env);
  ASSERT_TRUE(initialized) << initialized.error().Text();
  const auto& auth = *initialized;
  const auto hash = auth->GeneratePasswordHash("correct horse");
  ASSERT_TRUE(hash) << hash.error().Text();
  // Pins the bcrypt variant and a cost of 10.
  EXPECT_TRUE(hash->starts_with("$2a$10$"));
  EXPECT_TRUE(auth->IsCorrectPassword("correct horse", *hash));
  // An empty, malformed or cut-off stored hash must count as a mismatch, not as an error.
  for (const std::string& stored : {std::string(), std::string("not a hash"), hash->substr(0, 40)}) {
    EXPECT_FALSE(auth->IsCorrectPassword("correct horse", stored)) << stored;
  }
  EXPECT_FALSE(auth->IsCorrectPassword("Correct horse", *hash));
}

// bcrypt announces its wait before it hashes, so the hook shows that a name
// without an account gets a real hash comparison, not a quick refusal.
TEST(Auth, ANameWithoutAccountCostsAPasswordCheck) {
  const auto env = configuration("60");
  ASSERT_TRUE(env);
  const auto auth = Init(*env);
  ASSERT_TRUE(auth) << auth.error().Text();
  bool hashed = false;
  {
    // Installed only after Init, which hashes a password itself and would otherwise set the flag.
    platform::BlockingHook hook(
        [](void* flag) {
          *static_cast<bool*>(flag) = true;
          return true;
        },
        &hashed);
    (*auth)->CheckPasswordWithoutAccount("correct horse");
  }
  EXPECT_TRUE(hashed);
}

}  // namespace
}  // namespace services::auth
