/*
 * Checks which paths a parsed route pattern accepts, calling the parser, splitter and matcher
 * directly without a server, and that a pattern which cannot be parsed makes App::Start fail with
 * that error.
 */
#include "platform/http/detail/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/app.h"

namespace platform::http::detail {
namespace {

struct Row {
  const char* pattern;
  const char* path;
  bool prefix;
  bool matches;
};

TEST(Router, MatchesPathsAsTheRouteTableReadsThem) {
  // Case and trailing slashes do not matter, but an empty segment inside a path does, so "/a//b"
  // is not "/a/b". A prefix ends at a segment border: "/admin" covers "/ADMIN/login" and not
  // "/administrator". An int parameter may have a sign, and the whole segment must be a number.
  const Row rows[] = {
      {"/", "/", false, true},
      {"/", "", false, true},
      {"/", "/x", false, false},
      {"/", "/x", true, true},
      {"/tag/:tag", "/tag/go", false, true},
      {"/tag/:tag", "/Tag/Go/", false, true},
      {"/tag/:tag", "/tag/go//", false, true},
      {"/tag/:tag", "/tag", false, false},
      {"/tag/:tag", "/tag/", false, false},
      {"/tag/:tag", "/tag/go/feed.xml", false, false},
      {"/tag/:tag", "/tag/c%2B%2B", false, true},
      {"/edit/:id<int>", "/edit/42", false, true},
      {"/edit/:id<int>", "/edit/-42", false, true},
      {"/edit/:id<int>", "/edit/+7", false, true},
      {"/edit/:id<int>", "/edit/abc", false, false},
      {"/edit/:id<int>", "/edit/4x", false, false},
      {"/edit/:id<int>", "/edit/", false, false},
      {"/admin", "/admin", true, true},
      {"/admin", "/ADMIN/login", true, true},
      {"/admin", "/administrator", true, false},
      {"/admin", "/", true, false},
      {"/a/b", "/a//b", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + (row.prefix ? " and below" : "") + " against " + row.path);
    auto segments = ParsePattern(row.pattern);
    // Stops before the dereference below, which needs a parsed pattern.
    ASSERT_TRUE(segments) << segments.error().Text();
    Route route;
    route.prefix = row.prefix;
    route.segments = std::move(*segments);
    std::vector<std::string_view> path;
    SplitPath(row.path, path);
    EXPECT_EQ(Matches(route, path), row.matches);
  }
}

TEST(Router, ABadPatternStopsTheStartWithItsError) {
  for (const auto& [pattern, message] :
       {std::pair{"/edit/:id<uint>", "http: unknown parameter constraint in route /edit/:id<uint>"},
        std::pair{"/a/:/b", "http: unnamed parameter in route /a/:/b"}}) {
    Config config;
    config.disableStartupMessage = true;
    App app(std::move(config));
    app.Get("/fine", [](Ctx& c) { return c.SendString("fine"); });
    // Registering reports nothing here; the error shows at Start, even though a good route came
    // first.
    app.Get(pattern, [](Ctx& c) { return c.SendString("never"); });
    // Port 0 lets the system pick a free port, so a port in use cannot be the reason for the
    // failure.
    const Result<std::uint16_t> started = app.Start("127.0.0.1:0");
    ASSERT_FALSE(started) << pattern;
    EXPECT_EQ(started.error().Text(), message);
  }
}

}  // namespace
}  // namespace platform::http::detail
