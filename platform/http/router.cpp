/*
 * Turns route paths into lists of segments and tests request paths against them. Router::add joins
 * the group's prefix with the path, has ParsePattern compile the result and appends the route to
 * the table; Matches then compares a route with a path already split, segment by segment. A bad
 * pattern does not interrupt registration: it leaves an error in the table and no route.
 */
#include "platform/http/detail/router.h"

#include <array>

#include "platform/base/text.h"
#include "platform/http/app.h"
#include "platform/http/detail/state.h"
#include "platform/http/form.h"

namespace platform::http {

namespace detail {

namespace {

constexpr std::array<std::string_view, 9> kMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                      "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// Literal text matches in either case. A parameter takes one segment that is not empty, so ":id"
// does not match the gap in "/users//edit".
bool segmentMatches(const Segment& pattern, std::string_view segment) {
  if (!pattern.param) return EqualFold(pattern.text, segment);
  if (segment.empty()) return false;
  return !pattern.integer || form::ParseInt(segment).has_value();
}

}  // namespace

unsigned MethodBit(std::string_view method) {
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    // The position in the table is the bit: "DELETE" gives 1 << 4, or 16. The comparison is exact,
    // so "get" gives 0.
    if (kMethods[i] == method) return 1u << i;
  }
  return 0;
}

void SplitPath(std::string_view path, std::vector<std::string_view>& segments) {
  segments.clear();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Just one leading slash goes, while trailing ones all do: "/a//b/" gives "a", "" and "b", and
  // "/" gives no segments.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return;
  for (;;) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

Result<std::vector<Segment>> ParsePattern(std::string_view path) {
  std::vector<std::string_view> parts;
  SplitPath(path, parts);
  std::vector<Segment> segments;
  for (const std::string_view part : parts) {
    Segment segment;
    if (!part.empty() && part.front() == ':') {
      std::string_view name = part.substr(1);
      segment.param = true;
      if (const std::size_t open = name.find('<'); open != std::string_view::npos) {
        // The constraint must end the segment, so ":id<int>x" is refused as well.
        if (name.substr(open) != "<int>") {
          return Fail("http: unknown parameter constraint in route " + std::string(path));
        }
        segment.integer = true;
        name = name.substr(0, open);
      }
      // Checked after the constraint is cut off, so that ":<int>" is caught along with ":".
      if (name.empty()) return Fail("http: unnamed parameter in route " + std::string(path));
      segment.text = name;
    } else {
      segment.text = ToLower(part);
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

std::string RouteLabel(std::string_view path, bool prefix) {
  std::string label(path);
  if (prefix) label += label.ends_with('/') ? "*" : "/*";
  return label;
}

bool Matches(const Route& route, const std::vector<std::string_view>& segments) {
  // Besides deciding the match, this keeps segments[i] below in range. The prefix "/api" takes
  // "/api" and "/api/x" but not "/apix", and the prefix "/" takes every path.
  if (route.prefix ? segments.size() < route.segments.size() : segments.size() != route.segments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    if (!segmentMatches(route.segments[i], segments[i])) return false;
  }
  return true;
}

}  // namespace detail

std::string Router::join(std::string_view path) const {
  std::string joined = prefix_;
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  // "/api/" and "users" give "/api/users", and an empty path leaves the prefix without its
  // trailing slash.
  if (!path.empty() && path.front() != '/') joined += '/';
  joined += path;
  return joined.empty() ? "/" : joined;
}

Router& Router::add(unsigned methods, std::string_view path, bool prefix, std::vector<Handler> handlers) {
  detail::Route route;
  route.methods = methods;
  route.prefix = prefix;
  const std::string joined = join(path);
  auto segments = detail::ParsePattern(joined);
  if (!segments) {
    // The first error is kept, so later bad routes do not hide it.
    if (!table_->error) table_->error = segments.error();
    return *this;
  }
  route.segments = std::move(*segments);
  route.handlers = std::move(handlers);
  route.label = detail::RouteLabel(joined, prefix);
  table_->routes.push_back(std::move(route));
  return *this;
}

}  // namespace platform::http
