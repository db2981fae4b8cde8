#include "platform/http/middleware/basicauth.h"

#include <algorithm>

#include "platform/http/text.h"

namespace platform::http::basicauth {

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard, padded Base64.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view data = text.substr(0, text.size() - padding);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : data) {
    const int value = base64Value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Runs over the longer text whatever the contents, so the time tells only the lengths.
bool equalConstantTime(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  unsigned difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference |= x ^ y;
  }
  return difference == 0;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ParseHeader(std::string_view header) {
  if (header.size() <= 6 || !EqualFold(header.substr(0, 5), "basic")) return std::nullopt;
  const std::optional<std::string> decoded = decodeBase64(header.substr(6));
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

Handler New(Config config) {
  return [config = std::move(config)](Ctx& c) -> Result<> {
    if (const auto credentials = ParseHeader(c.Get("Authorization"))) {
      bool accepted = false;
      for (const auto& [user, password] : config.users) {
        const bool usable = !user.empty() && !password.empty();
        const bool same =
            equalConstantTime(user, credentials->first) & equalConstantTime(password, credentials->second);
        accepted |= usable && same;
      }
      if (accepted) {
        c.Locals("username", credentials->first);
        return c.Next();
      }
    }
    c.Set("WWW-Authenticate", "basic realm=" + config.realm);
    return c.SendStatus(401);
  };
}

}  // namespace platform::http::basicauth
