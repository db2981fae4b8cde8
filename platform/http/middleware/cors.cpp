/*
 * Decides which origin a response may be shared with and writes the matching CORS headers. New
 * cleans the configured lists once; its handler then asks AllowedOrigin about each request, which
 * tries the entries in order and leaves wildcard entries to subdomainMatches. A request other than
 * OPTIONS goes on to the next handler with its headers already set, while an OPTIONS request ends
 * here.
 */
#include "platform/http/middleware/cors.h"

#include <algorithm>

#include "platform/base/text.h"

namespace platform::http::cors {

namespace {

constexpr std::string_view kDefaultMethods = "GET,POST,HEAD,PUT,DELETE,PATCH";

std::string withoutBlanks(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
  return text;
}

// Checks one label per round. An empty label fails, so "a..b" and "a." are refused, and so is a
// character such as "/", ":" or "@".
bool hostLabels(std::string_view host) {
  if (host.empty()) return false;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || !std::ranges::all_of(label, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        })) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

bool subdomainMatches(std::string_view entry, std::string_view origin) {
  const std::size_t scheme = entry.find("://");
  const std::size_t originScheme = origin.find("://");
  if (scheme == std::string_view::npos || originScheme == std::string_view::npos) return false;
  if (!EqualFold(entry.substr(0, scheme), origin.substr(0, originScheme))) return false;
  const std::string_view host = entry.substr(scheme + 3);
  if (!host.starts_with("*.")) return false;
  const std::string_view suffix = host.substr(1);  // ".example.com[:port]"
  if (suffix.find('*') != std::string_view::npos) return false;
  const std::string_view originHost = origin.substr(originScheme + 3);
  // An equal length would leave nothing for the star to stand for, and a shorter host would make
  // the subtraction below wrap around.
  if (originHost.size() <= suffix.size()) return false;
  const std::size_t cut = originHost.size() - suffix.size();
  return EqualFold(originHost.substr(cut), suffix) && hostLabels(originHost.substr(0, cut));
}

}  // namespace

std::string AllowedOrigin(const std::string& origins, std::string_view origin) {
  std::string_view rest = origins;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    // This answer does not depend on `origin`, so it is given for an empty one too.
    if (entry == "*") return "*";
    if (entry.empty()) continue;
    if (entry == origin) return std::string(entry);
    // A wildcard match returns the request's origin and not the entry, because a browser compares
    // the header with its own origin and knows no patterns in it.
    if (entry.find('*') != std::string_view::npos && subdomainMatches(entry, origin))
      return std::string(origin);
  }
  return {};
}

Handler New(Config config) {
  // A list of blanks alone becomes empty here and so falls back to the default below.
  std::string origins = withoutBlanks(std::move(config.allowOrigins));
  std::string methods = withoutBlanks(std::move(config.allowMethods));
  config.allowOrigins = origins.empty() ? std::string(1, '*') : std::move(origins);
  config.allowMethods = methods.empty() ? std::string(kDefaultMethods) : std::move(methods);
  const std::string maxAge = config.maxAge > 0 ? std::to_string(config.maxAge) : std::string();

  return [config = std::move(config), maxAge](Ctx& c) -> Result<> {
    const std::string allowed = AllowedOrigin(config.allowOrigins, c.Get("Origin"));
    // Appended before the branch so that both kinds of answer carry it: the allowed origin can
    // change with the request, and a cache must keep such answers apart.
    c.Append("Vary", "Origin");
    if (c.Method() != "OPTIONS") {
      c.Set("Access-Control-Allow-Origin", allowed);
      if (config.allowCredentials) c.Set("Access-Control-Allow-Credentials", "true");
      if (!config.exposeHeaders.empty()) c.Set("Access-Control-Expose-Headers", config.exposeHeaders);
      return c.Next();
    }
    c.Append("Vary", "Access-Control-Request-Method");
    c.Append("Vary", "Access-Control-Request-Headers");
    c.Set("Access-Control-Allow-Origin", allowed);
    c.Set("Access-Control-Allow-Methods", config.allowMethods);
    if (config.allowCredentials) c.Set("Access-Control-Allow-Credentials", "true");
    if (!config.allowHeaders.empty()) {
      c.Set("Access-Control-Allow-Headers", config.allowHeaders);
    } else if (const std::string_view requested = c.Get("Access-Control-Request-Headers");
               !requested.empty()) {
      c.Set("Access-Control-Allow-Headers", requested);
    }
    if (!maxAge.empty()) c.Set("Access-Control-Max-Age", maxAge);
    c.Status(204);
    return {};
  };
}

}  // namespace platform::http::cors
