#pragma once

#include <string>
#include <string_view>

#include "platform/http/ctx.h"

// Refuses requests that a browser sent from another site's page with the
// user's cookies. Every method but GET and HEAD fails with a framework error
// of code 403 when its Sec-Fetch-Site is "cross-site", or when its Origin (or,
// without one, its Referer) names another origin than the request's own.
// Requests with none of these headers pass: they come from older browsers
// and from clients that no page controls.
namespace platform::http::sameorigin {

struct Config {
  // The scheme clients reach the server by; with the request's Host header
  // it makes the request's own origin. "https" behind a proxy that ends TLS.
  // A scheme a trusted proxy forwards (Ctx::ForwardedScheme) wins.
  std::string scheme = "http";
};

Handler New(Config config = {});

// Whether `url`, an Origin or a Referer (whose path is ignored), names the
// origin of `scheme` and `host`: schemes and hosts compare in any letter
// case, and a default port (80 for http, 443 for https) equals none. "null",
// an empty host and user information never match.
bool SameOrigin(std::string_view url, std::string_view scheme, std::string_view host);

}  // namespace platform::http::sameorigin
