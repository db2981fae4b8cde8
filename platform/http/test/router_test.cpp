/*
 * Checks how route patterns are parsed and matched against request paths, and where a pattern that
 * does not parse is reported. The matching tests need no server: ParsePattern turns the pattern
 * into segments, SplitPath cuts the path into pieces, and Matches or ParamText compares the two.
 * The last test goes through App instead, where Get returns without a complaint and Start hands
 * back the parse error.
 */
#include "platform/http/detail/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/app.h"

namespace platform::http::detail {
namespace {

// With `prefix` set the route also covers what lies below it, counted in whole segments: "/admin"
// takes "/ADMIN/login" but not "/administrator".
struct Row {
  const char* pattern;
  const char* path;
  bool prefix;
  bool matches;
};

TEST(Router, MatchesPathsAsTheRouteTableReadsThem) {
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
      {"/sitemap-:part<int>.xml", "/sitemap-2.xml", false, true},
      {"/sitemap-:part<int>.xml", "/Sitemap-12.XML", false, true},
      {"/sitemap-:part<int>.xml", "/sitemap-.xml", false, false},
      {"/sitemap-:part<int>.xml", "/sitemap-x.xml", false, false},
      {"/sitemap-:part<int>.xml", "/sitemap-2.xml.gz", false, false},
      {"/sitemap-:part<int>.xml", "/sitemap.xml", false, false},
      {"/sitemap-:part<int>.xml", "/sitemap-2", false, false},
      {"/sitemap-:part<int>.xml", "/2.xml", false, false},
      {"/page-:name", "/page-a.b", false, true},
      {"/page-:name", "/page-", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + (row.prefix ? " and below" : "") + " against " + row.path);
    auto segments = ParsePattern(row.pattern);
    ASSERT_TRUE(segments) << segments.error().Text();
    Route route;
    route.prefix = row.prefix;
    route.segments = std::move(*segments);
    // The pieces are views, so the text they point into has to outlive the call to Matches; here
    // it is a string literal.
    std::vector<std::string_view> path;
    SplitPath(row.path, path);
    EXPECT_EQ(Matches(route, path), row.matches);
  }
}

TEST(Router, AParameterWithinASegmentTakesTheTextBetweenItsLiterals) {
  const std::pair<const char*, const char*> rows[] = {
      {"/sitemap-2.xml", "2"}, {"/SITEMAP-12.xml", "12"}, {"/sitemap--1.xml", "-1"}};
  auto segments = ParsePattern("/sitemap-:part<int>.xml");
  ASSERT_TRUE(segments) << segments.error().Text();
  // Only slashes separate segments, so the literal text around the parameter stays in the same
  // segment, as its prefix and suffix.
  ASSERT_EQ(segments->size(), 1u);
  const Segment& pattern = segments->front();
  EXPECT_EQ(pattern.text, "part");
  EXPECT_EQ(pattern.prefix, "sitemap-");
  EXPECT_EQ(pattern.suffix, ".xml");
  for (const auto& [path, param] : rows) {
    std::vector<std::string_view> parts;
    SplitPath(path, parts);
    // For "sitemap--1.xml", 14 characters, the prefix takes 8 and the suffix 4, which leaves "-1":
    // the second dash belongs to the number.
    EXPECT_EQ(ParamText(pattern, parts[0]), param) << path;
  }
}

TEST(Router, ABadPatternStopsTheStartWithItsError) {
  for (const auto& [pattern, message] :
       {std::pair{"/edit/:id<uint>", "http: unknown parameter constraint in route /edit/:id<uint>"},
        std::pair{"/a/:/b", "http: unnamed parameter in route /a/:/b"},
        std::pair{"/sitemap-:.xml", "http: unnamed parameter in route /sitemap-:.xml"}}) {
    Config config;
    config.disableStartupMessage = true;
    App app(std::move(config));
    // A good route stands beside the bad one, so the test shows that a single bad pattern is
    // enough to keep the whole application from starting.
    app.Get("/fine", [](Ctx& c) { return c.SendString("fine"); });
    app.Get(pattern, [](Ctx& c) { return c.SendString("never"); });
    const Result<std::uint16_t> started = app.Start("127.0.0.1:0");
    ASSERT_FALSE(started) << pattern;
    EXPECT_EQ(started.error().Text(), message);
  }
}

}  // namespace
}  // namespace platform::http::detail
