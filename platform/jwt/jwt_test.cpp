#include "platform/jwt/jwt.h"

#include <gtest/gtest.h>

namespace platform::jwt {
namespace {

// Computed independently with Python's hmac module.
constexpr std::string_view kToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjE3MDAwMDAwMDAsIm5hbWUiOiLQkNC90L3QsCJ9."
    "YJL8TYol6gEkHYdgMra80xS1YSJalp3VoBexaQ6GoMA";

TEST(Jwt, SignsHeaderAndClaimsInKeyOrder) {
  const auto token = SignHS256({{"name", "Анна"}, {"exp", 1700000000}}, "secret");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, kToken);
}

TEST(Jwt, VerifiesItsOwnTokensUpToTheLastSecondBeforeExp) {
  const auto token = VerifyHS256(kToken, "secret", 1699999999);
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->claims["name"], "Анна");
  EXPECT_EQ(token->header["alg"], "HS256");
  EXPECT_FALSE(VerifyHS256(kToken, "secret", 1700000000)) << "exp equal to now is refused";
}

TEST(Jwt, RefusesEveryOtherToken) {
  const std::string good(kToken);
  const std::string noSignature = good.substr(0, good.rfind('.') + 1);
  // {"alg":"none","typ":"JWT"} and {"alg":"HS512","typ":"JWT"} with the same claims and signature.
  const std::string none = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0" + good.substr(good.find('.'));
  const std::string hs512 = "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9" + good.substr(good.find('.'));
  struct Case {
    const char* name;
    std::string token;
    std::string key;
    std::int64_t now;
  };
  for (const Case& c : {
           Case{"another secret", good, "other", 1},
           Case{"alg none", none, "secret", 1},
           Case{"alg HS512", hs512, "secret", 1},
           Case{"signature removed", noSignature, "secret", 1},
           Case{"two parts", good.substr(0, good.rfind('.')), "secret", 1},
           Case{"four parts", good + ".x", "secret", 1},
           Case{"padding", good + "=", "secret", 1},
           Case{"other text", "hello", "secret", 1},
           Case{"empty", "", "secret", 1},
           Case{"nbf in the future", *SignHS256({{"nbf", 100}}, "k"), "k", 99},
           Case{"iat in the future", *SignHS256({{"iat", 100}}, "k"), "k", 99},
           Case{"exp not a number", *SignHS256({{"exp", "soon"}}, "k"), "k", 99},
       }) {
    EXPECT_FALSE(VerifyHS256(c.token, c.key, c.now)) << c.name;
  }
  EXPECT_TRUE(VerifyHS256(*SignHS256({{"nbf", 100}, {"iat", 100}}, "k"), "k", 100));
  EXPECT_TRUE(VerifyHS256(*SignHS256(nlohmann::json::object(), "k"), "k", 100)) << "no time claims at all";
}

}  // namespace
}  // namespace platform::jwt
