#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/ctx.h"

namespace platform::http::detail {

struct Segment {
  std::string text;  // a literal in lower case, or a parameter's name
  bool param = false;
  bool integer = false;  // ":name<int>"
  // Literal text in lower case around a parameter within its segment:
  // "sitemap-" and ".xml" of "sitemap-:part<int>.xml".
  std::string prefix{};
  std::string suffix{};
};

struct Route {
  unsigned methods = 0;
  bool prefix = false;  // a middleware route: matches its path and every path below
  std::vector<Segment> segments;
  std::vector<Handler> handlers;
  std::string label;  // what Ctx::Route names it
};

// The label of a route registered at `path`.
std::string RouteLabel(std::string_view path, bool prefix);

struct RouteTable {
  std::vector<Route> routes;
  std::optional<Error> error;  // the first route that could not be registered
  // Run about once a second while serving, on an event loop: they must not wait.
  std::vector<std::function<void()>> chores;
};

// The bit of a known method, 0 for any other.
unsigned MethodBit(std::string_view method);

// The segments of a request path; trailing slashes do not count.
void SplitPath(std::string_view path, std::vector<std::string_view>& segments);

// The segments of a route path such as "/tag/:tag", "/edit/:id<int>" or
// "/sitemap-:part<int>.xml". A parameter's name is letters, digits and "_".
Result<std::vector<Segment>> ParsePattern(std::string_view path);

bool Matches(const Route& route, const std::vector<std::string_view>& segments);

// What the parameter `pattern` takes of a path segment that matches it.
std::string_view ParamText(const Segment& pattern, std::string_view segment);

}  // namespace platform::http::detail
