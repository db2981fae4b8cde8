#pragma once

#include <string>

#include "platform/http/ctx.h"

// Cross-origin resource sharing. Every OPTIONS request is answered here with
// 204 and never reaches a route; other requests get the allowed origin and
// go on.
namespace platform::http::cors {

struct Config {
  // Comma-separated; blanks are ignored. Empty means "*". An entry may be
  // "*", an exact origin, or an origin whose leftmost host label is "*":
  // "https://*.example.com" accepts an origin with the same scheme and port
  // and a host made of one or more letter, digit or hyphen labels followed by
  // ".example.com" ("https://a.b.example.com"), never "https://example.com".
  std::string allowOrigins{};
  // Comma-separated; blanks are ignored. Empty means "GET,POST,HEAD,PUT,DELETE,PATCH".
  std::string allowMethods{};
  // Sent on preflight answers; when empty the request's
  // Access-Control-Request-Headers are allowed.
  std::string allowHeaders{};
  std::string exposeHeaders{};
  bool allowCredentials = false;
  int maxAge = 0;  // seconds; 0 sends no Access-Control-Max-Age
};

Handler New(Config config = {});

// The Access-Control-Allow-Origin value for `origin` under the configured
// list (already stripped of blanks): the first matching entry decides;
// nothing matching gives empty text.
std::string AllowedOrigin(const std::string& origins, std::string_view origin);

}  // namespace platform::http::cors
