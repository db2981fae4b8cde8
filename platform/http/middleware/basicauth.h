#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/ctx.h"

// HTTP basic authentication against a fixed user table.
namespace platform::http::basicauth {

struct Config {
  std::map<std::string, std::string> users{};  // user name -> password
  std::string realm = "Restricted";
};

// Lets a request through when its Authorization header names a configured
// user with the right password (compared in constant time), and stores the
// user name in Locals("username"). An entry with an empty name or password
// lets nobody in. Otherwise answers 401 with "WWW-Authenticate: basic
// realm=<realm>" and the body "Unauthorized".
Handler New(Config config);

// The user name and password of an Authorization header: longer than six
// characters, "basic" in any letter case, one more character, then standard
// Base64 of "user:password".
std::optional<std::pair<std::string, std::string>> ParseHeader(std::string_view header);

}  // namespace platform::http::basicauth
