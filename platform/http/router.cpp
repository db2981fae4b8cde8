/*
 * Turns route paths into segment patterns when routes are registered, and tests split request
 * paths against them. Registration joins the group's prefix to the path, parses the result and
 * appends the route to the shared table, so the table keeps registration order. Patterns and
 * request paths go through the same splitting, so leading and trailing slashes are treated alike
 * on both sides. Literal text matches without regard to case.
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

// The position in this list is the method's bit: GET is 1, HEAD 2, POST 4. Reordering it changes
// the meaning of the masks.
constexpr std::array<std::string_view, 9> kMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                      "CONNECT", "OPTIONS", "TRACE", "PATCH"};

bool segmentMatches(const Segment& pattern, std::string_view segment) {
  if (!pattern.param) return EqualFold(pattern.text, segment);
  const std::size_t around = pattern.prefix.size() + pattern.suffix.size();
  // The parameter must hold at least one character. For "file-:id.txt" the fixed parts take 9, so
  // "file-7.txt" passes and "file-.txt" does not. Checking the length first also keeps the
  // subtractions here and in ParamText from wrapping around.
  if (segment.size() <= around || !EqualFold(segment.substr(0, pattern.prefix.size()), pattern.prefix) ||
      !EqualFold(segment.substr(segment.size() - pattern.suffix.size()), pattern.suffix)) {
    return false;
  }
  return !pattern.integer || form::ParseInt(ParamText(pattern, segment)).has_value();
}

bool nameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Compares exactly, so "get" yields 0, as does any method not listed.
unsigned MethodBit(std::string_view method) {
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return 1u << i;
  }
  return 0;
}

// The segments are views into `path`, whose text must outlive them. "/a/b/" gives "a" and "b", "/"
// gives none, and "/a//b" keeps an empty segment in the middle.
void SplitPath(std::string_view path, std::vector<std::string_view>& segments) {
  segments.clear();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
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
    if (const std::size_t colon = part.find(':'); colon != std::string_view::npos) {
      segment.param = true;
      segment.prefix = ToLower(part.substr(0, colon));
      std::string_view rest = part.substr(colon + 1);
      std::size_t end = 0;
      while (end < rest.size() && nameCharacter(rest[end])) ++end;
      if (end == 0) return Fail("http: unnamed parameter in route " + std::string(path));
      // A parameter's name keeps its case, unlike literal text and the parts around it.
      // "/Users/:userId<int>.json" becomes the literal "users" and an integer parameter "userId"
      // with the suffix ".json".
      segment.text = rest.substr(0, end);
      rest.remove_prefix(end);
      if (rest.starts_with('<')) {
        if (!rest.starts_with("<int>")) {
          return Fail("http: unknown parameter constraint in route " + std::string(path));
        }
        segment.integer = true;
        rest.remove_prefix(5);
      }
      segment.suffix = ToLower(rest);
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

// Valid only for a segment at least as long as prefix and suffix together, which segmentMatches
// checks before calling. The result is a view in the request's own case.
std::string_view ParamText(const Segment& pattern, std::string_view segment) {
  return segment.substr(pattern.prefix.size(),
                        segment.size() - pattern.prefix.size() - pattern.suffix.size());
}

bool Matches(const Route& route, const std::vector<std::string_view>& segments) {
  // A prefix route takes its own path and anything below it, by whole segments: "/api" covers
  // "/api" and "/api/x" but not "/apix".
  if (route.prefix ? segments.size() < route.segments.size() : segments.size() != route.segments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    if (!segmentMatches(route.segments[i], segments[i])) return false;
  }
  return true;
}

}  // namespace detail

// Exactly one slash separates the two parts when the path has at most one in front: "/api/" and
// "users" give "/api/users". An empty path leaves the prefix without its trailing slashes.
std::string Router::join(std::string_view path) const {
  std::string joined = prefix_;
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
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
    // The first bad pattern is the one remembered; its route is left out, and chained calls carry
    // on.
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
