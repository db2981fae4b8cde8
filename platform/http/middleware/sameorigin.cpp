/*
 * Decides whether a request comes from the server's own pages by reducing the sender's origin and
 * the request's own to one canonical text and comparing them. The handler checks Sec-Fetch-Site
 * first, then Origin or Referer, and calls Next only if none objects.
 */
#include "platform/http/middleware/sameorigin.h"

#include "platform/base/text.h"
#include "platform/http/error.h"

namespace platform::http::sameorigin {

namespace {

// "scheme://host[:port]" in lower case, without the scheme's default port.
std::string canonical(std::string_view scheme, std::string_view authority) {
  const std::string lowerScheme = ToLower(scheme);
  const std::string lowerAuthority = ToLower(authority);
  const std::string_view defaultPort = lowerScheme == "http" ? ":80" : lowerScheme == "https" ? ":443" : "";
  std::string_view kept = lowerAuthority;
  // Under http "a.com:80" becomes "a.com", while under https the ":80" stays and so differs.
  if (!defaultPort.empty() && kept.ends_with(defaultPort)) kept.remove_suffix(defaultPort.size());
  return lowerScheme + "://" + std::string(kept);
}

}  // namespace

bool SameOrigin(std::string_view url, std::string_view scheme, std::string_view host) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0 || host.empty()) return false;
  std::string_view authority = url.substr(separator + 3);
  // Without a path, find_first_of gives npos and substr keeps the whole rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  return canonical(url.substr(0, separator), authority) == canonical(scheme, host);
}

Handler New(Config config) {
  return [config = std::move(config)](Ctx& c) -> Result<> {
    if (c.Method() == "GET" || c.Method() == "HEAD") return c.Next();
    if (EqualFold(TrimBlanks(c.Get("Sec-Fetch-Site")), "cross-site")) return Fail(NewError(403));
    std::string_view source = TrimBlanks(c.Get("Origin"));
    if (source.empty()) source = TrimBlanks(c.Get("Referer"));
    const std::string_view scheme = c.ForwardedScheme().empty() ? config.scheme : c.ForwardedScheme();
    // An Origin of "null" is not empty and has no "://", so it is refused here.
    if (!source.empty() && !SameOrigin(source, scheme, TrimBlanks(c.Get("Host")))) {
      return Fail(NewError(403));
    }
    return c.Next();
  };
}

}  // namespace platform::http::sameorigin
