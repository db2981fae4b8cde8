#include "platform/jwt/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <optional>

namespace platform::jwt {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

// Unpadded base64url only; anything else is not a token part.
std::optional<std::string> unbase64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string hmacSHA256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest.data(), &length);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parseObject(std::string_view part) {
  const auto text = unbase64url(part);
  if (!text) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::unexpected<Error> invalid(std::string_view why) { return Fail("token is invalid: " + std::string(why)); }

}  // namespace

Result<std::string> SignHS256(const nlohmann::json& claims, std::string_view key) {
  if (!claims.is_object()) return Fail("jwt: claims must be a JSON object");
  std::string token = base64url(dump(nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}})) + "." + base64url(dump(claims));
  const std::string signature = base64url(hmacSHA256(key, token));
  return token + "." + signature;
}

Result<Token> VerifyHS256(std::string_view token, std::string_view key, std::int64_t now) {
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return invalid("token contains an invalid number of segments");
  }
  auto header = parseObject(token.substr(0, first));
  auto claims = parseObject(token.substr(first + 1, second - first - 1));
  const auto signature = unbase64url(token.substr(second + 1));
  if (!header || !claims || !signature) return invalid("token is malformed");

  const auto alg = header->find("alg");
  if (alg == header->end() || *alg != "HS256") return invalid("signing method is not HS256");
  const std::string expected = hmacSHA256(key, token.substr(0, second));
  if (signature->size() != expected.size() || CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return invalid("signature is invalid");
  }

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
  if (*exp && !(**exp > current)) return invalid("token is expired");
  if (*nbf && **nbf > current) return invalid("token is not valid yet");
  if (*iat && **iat > current) return invalid("token used before issued");

  return Token{std::move(*header), std::move(*claims), std::string(token.substr(second + 1))};
}

}  // namespace platform::jwt
