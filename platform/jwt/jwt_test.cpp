/*
 * Pins HS256 signing and verification to one fixed token and a table of refusals. Signing must
 * reproduce that token exactly, and verification then reads the same token back. Tokens with
 * foreign headers come from a helper that signs them properly, so a refusal can be tied to one
 * cause through its error text.
 */
#include "platform/jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/base/base64.h"

namespace platform::jwt {
namespace {

// Computed independently with Python's hmac module.
constexpr std::string_view kToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjE3MDAwMDAwMDAsIm5hbWUiOiLQkNC90L3QsCJ9."
    "YJL8TYol6gEkHYdgMra80xS1YSJalp3VoBexaQ6GoMA";

TEST(Jwt, SignsHeaderAndClaimsInKeyOrder) {
  // nlohmann::json keeps object keys sorted, so "exp" is serialised before "name" although it is
  // given second here. Without that fixed order the comparison with kToken could not hold.
  const auto token = SignHS256({{"name", "Анна"}, {"exp", 1700000000}}, "secret");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, kToken);
}

TEST(Jwt, VerifiesItsOwnTokensUpToTheLastSecondBeforeExp) {
  // One second before the "exp" of 1700000000, the last moment at which the token is still
  // accepted.
  const auto token = VerifyHS256(kToken, "secret", 1699999999);
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->claims["name"], "Анна");
  EXPECT_EQ(token->header["alg"], "HS256");
  EXPECT_FALSE(VerifyHS256(kToken, "secret", 1700000000)) << "exp equal to now is refused";
}

// A token with its own header, signed with HMAC-SHA-256 under `key` whatever
// the header says, so that only the header's own check can refuse it.
std::string withHeader(std::string_view header, std::string_view key) {
  const std::string good(kToken);
  // The substring runs from the first dot up to, but not including, the last one: the dot and the
  // claims part of kToken. Together with the new header this is exactly the text a signature
  // covers.
  const std::string signingInput =
      base64::EncodeURL(header) + good.substr(good.find('.'), good.rfind('.') - good.find('.'));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), digest, &length);
  // The digest is binary and may hold zero bytes, so its length travels with it instead of being
  // searched for.
  return signingInput + "." +
         base64::EncodeURL(std::string_view(reinterpret_cast<const char*>(digest), length));
}

TEST(Jwt, RefusesEveryOtherToken) {
  const std::string good(kToken);
  // Keeps the last dot, so there are still three parts and the third is empty. The "two parts"
  // case drops that dot as well and fails on the count instead.
  const std::string noSignature = good.substr(0, good.rfind('.') + 1);
  struct Case {
    const char* name;
    std::string token;
    std::string key;
    std::int64_t now;
    // The text expected after the common prefix "token is invalid: ".
    std::string_view why;
  };
  // The control for the header cases: with the right header the helper's token is accepted, so
  // their refusals cannot come from a bad signature.
  ASSERT_TRUE(VerifyHS256(withHeader(R"({"alg":"HS256","typ":"JWT"})", "secret"), "secret", 1))
      << "the helper signs";
  // Cases built on kToken use the second 1, long before its "exp", so expiry cannot be what
  // refuses them. The "nbf" and "iat" cases stand at 99 against 100, one second too early.
  for (const Case& c : {
           Case{"another secret", good, "other", 1, "signature is invalid"},
           Case{"alg none", withHeader(R"({"alg":"none","typ":"JWT"})", "secret"), "secret", 1,
                "signing method is not HS256"},
           Case{"alg HS512", withHeader(R"({"alg":"HS512","typ":"JWT"})", "secret"), "secret", 1,
                "signing method is not HS256"},
           Case{"no alg", withHeader(R"({"typ":"JWT"})", "secret"), "secret", 1,
                "signing method is not HS256"},
           Case{"signature removed", noSignature, "secret", 1, "signature is invalid"},
           Case{"two parts", good.substr(0, good.rfind('.')), "secret", 1,
                "token contains an invalid number of segments"},
           Case{"four parts", good + ".x", "secret", 1, "token contains an invalid number of segments"},
           Case{"padding", good + "=", "secret", 1, "token is malformed"},
           Case{"other text", "hello", "secret", 1, "token contains an invalid number of segments"},
           Case{"empty", "", "secret", 1, "token contains an invalid number of segments"},
           Case{"nbf in the future", *SignHS256({{"nbf", 100}}, "k"), "k", 99, "token is not valid yet"},
           Case{"iat in the future", *SignHS256({{"iat", 100}}, "k"), "k", 99, "token used before issued"},
           Case{"exp not a number", *SignHS256({{"exp", "soon"}}, "k"), "k", 99,
                "a time claim is not a number"},
       }) {
    const auto verified = VerifyHS256(c.token, c.key, c.now);
    // Stops at a token that was wrongly accepted, because the next line reads an error that would
    // not exist.
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().Text(), "token is invalid: " + std::string(c.why)) << c.name;
  }
  // The other side of the boundary: "nbf" and "iat" equal to now are accepted, while "exp" equal
  // to now is not.
  EXPECT_TRUE(VerifyHS256(*SignHS256({{"nbf", 100}, {"iat", 100}}, "k"), "k", 100));
  EXPECT_TRUE(VerifyHS256(*SignHS256(nlohmann::json::object(), "k"), "k", 100)) << "no time claims at all";
}

}  // namespace
}  // namespace platform::jwt
