/*
 * Makes and checks compact HS256 tokens. Signing encodes the header and the claims, joins them
 * with a dot, computes the MAC over exactly that text and appends it as the third part. Verifying
 * splits at the dots, decodes the parts, compares the MAC and only then reads the time claims, so
 * a message about expiry implies a matching signature. Nothing is kept between calls: the caller
 * supplies the key and the clock.
 */
#include "platform/jwt/jwt.h"

#include <optional>

#include "platform/base/base64.h"
#include "platform/digest/digest.h"

namespace platform::jwt {

namespace {

// Gives the digest as 32 raw bytes, not hex. They may include NUL, hence the explicit length.
std::string hmacSHA256(std::string_view key, std::string_view data) {
  const digest::SHA256Sum sum = digest::HMACSHA256(key, data);
  return std::string(reinterpret_cast<const char*>(sum.data()), sum.size());
}

// Indent -1 keeps the JSON on one line. The replace handler turns invalid UTF-8 into U+FFFD, where
// the default handler would throw.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parsing with exceptions off marks bad JSON as discarded. Arrays and bare values are refused too,
// so callers can look up keys at once.
std::optional<nlohmann::json> parseObject(std::string_view part) {
  const auto text = base64::DecodeURL(part);
  if (!text) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::unexpected<Error> invalid(std::string_view why) { return Fail("token is invalid: " + std::string(why)); }

}  // namespace

Result<std::string> SignHS256(const nlohmann::json& claims, std::string_view key) {
  if (!claims.is_object()) return Fail("jwt: claims must be a JSON object");
  std::string token = base64::EncodeURL(dump(nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}})) + "." +
                      base64::EncodeURL(dump(claims));
  const std::string signature = base64::EncodeURL(hmacSHA256(key, token));
  return token + "." + signature;
}

Result<Token> VerifyHS256(std::string_view token, std::string_view key, std::int64_t now) {
  const std::size_t first = token.find('.');
  // For "aa.bb.cc" first is 2 and second is 5, so the parts are [0,2), [3,5) and from 6 on.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return invalid("token contains an invalid number of segments");
  }
  auto header = parseObject(token.substr(0, first));
  auto claims = parseObject(token.substr(first + 1, second - first - 1));
  const auto signature = base64::DecodeURL(token.substr(second + 1));
  if (!header || !claims || !signature) return invalid("token is malformed");

  const auto alg = header->find("alg");
  // A missing or non-string "alg" fails here as well: the token cannot choose how it is checked.
  if (alg == header->end() || *alg != "HS256") return invalid("signing method is not HS256");
  // The MAC covers the text as received. Dumping the parsed JSON again could change spacing or key
  // order and so the bytes.
  const std::string expected = hmacSHA256(key, token.substr(0, second));
  if (!digest::EqualSecrets(*signature, expected)) return invalid("signature is invalid");

  // The outer optional is empty for a claim of the wrong type, the inner one for an absent claim,
  // which is allowed.
  const auto timeClaim = [&](const char* name) -> std::optional<std::optional<double>> {
    const auto it = claims->find(name);
    if (it == claims->end()) return std::optional<double>();
    if (!it->is_number()) return std::nullopt;
    return std::optional<double>(it->get<double>());
  };
  const auto exp = timeClaim("exp");
  const auto nbf = timeClaim("nbf");
  const auto iat = timeClaim("iat");
  if (!exp || !nbf || !iat) return invalid("a time claim is not a number");
  const auto current = static_cast<double>(now);
  // With now = 100, an "exp" of 100 is already expired, while an "nbf" or "iat" of 100 passes.
  if (*exp && !(**exp > current)) return invalid("token is expired");
  if (*nbf && **nbf > current) return invalid("token is not valid yet");
  if (*iat && **iat > current) return invalid("token used before issued");

  return Token{std::move(*header), std::move(*claims), std::string(token.substr(second + 1))};
}

}  // namespace platform::jwt
