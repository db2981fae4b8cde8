/*
 * Guards the handlers after it with HTTP basic authentication. For each request the handler made
 * by New has ParseHeader split the Authorization header, compares the result with the configured
 * users, and either goes on with c.Next() or answers 401. The configuration is moved into the
 * handler and only read from then on.
 */
#include "platform/http/middleware/basicauth.h"

#include <algorithm>

#include "platform/base/base64.h"
#include "platform/base/text.h"

namespace platform::http::basicauth {

namespace {

// Zero when the texts are equal. Runs over the longer text whatever the
// contents, so the time tells only the lengths.
unsigned differenceConstantTime(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  // Missing positions count as zero below, so without this "a" and "a" followed by a NUL would
  // pass as equal.
  unsigned difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference |= x ^ y;
  }
  return difference;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ParseHeader(std::string_view header) {
  if (header.size() <= 6 || !EqualFold(header.substr(0, 5), "basic")) return std::nullopt;
  const std::optional<std::string> decoded = base64::Decode(header.substr(6));
  if (!decoded) return std::nullopt;
  // The first colon separates the two, so a password may contain colons: "u:a:b" gives "u" and
  // "a:b".
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

Handler New(Config config) {
  return [config = std::move(config)](Ctx& c) -> Result<> {
    if (const auto credentials = ParseHeader(c.Get("Authorization"))) {
      bool accepted = false;
      // Goes through all users even after a match, so the time does not tell which entry fitted.
      for (const auto& [user, password] : config.users) {
        // Without this, a header that decodes to ":" would match an entry whose name and password
        // are both empty.
        const bool usable = !user.empty() && !password.empty();
        // Both are compared whatever the first gives.
        const bool same = (differenceConstantTime(user, credentials->first) |
                           differenceConstantTime(password, credentials->second)) == 0;
        accepted |= usable && same;
      }
      if (accepted) {
        // Stored before Next, so that the handlers further on can read it.
        c.Locals("username", credentials->first);
        return c.Next();
      }
    }
    c.Set("WWW-Authenticate", "basic realm=" + config.realm);
    return c.SendStatus(401);
  };
}

}  // namespace platform::http::basicauth
