// A route pattern and a request path, split at the first newline: parsing and
// matching never fail badly (a bad pattern is an error, never the end of the process), and a pattern made of
// a path's own segments matches that path in any letter case.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/detail/router.h"

namespace router = platform::http::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view path =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  std::vector<std::string_view> segments;
  router::SplitPath(path, segments);
  router::Route route;
  if (auto parsed = router::ParsePattern(pattern)) {
    route.segments = std::move(*parsed);
    (void)router::Matches(route, segments);
  }

  // The path's own segments as literals, with a ':' kept out so none reads as a parameter.
  std::string literal;
  for (const std::string_view segment : segments) {
    if (segment.find(':') != std::string_view::npos || segment.find('<') != std::string_view::npos) return 0;
    literal += "/" + std::string(segment);
  }
  std::string upper(path);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string_view> upperSegments;
  router::SplitPath(upper, upperSegments);
  auto literalSegments = router::ParsePattern(literal);
  if (!literalSegments) std::abort();
  route.segments = std::move(*literalSegments);
  if (!router::Matches(route, segments) || !router::Matches(route, upperSegments)) std::abort();
  return 0;
}
