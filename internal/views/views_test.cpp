/*
 * Renders small templates from a temporary directory to check the functions that NewEngine adds
 * and the way ViewsEngine wraps the engine. The fixture writes one template per case and hands the
 * engine callbacks that read its own fields, so a test changes a setting by assigning to a field
 * between renders. The last test moves the engine into a ViewsEngine and checks the time until
 * which a page holds.
 */
#include "internal/views/views.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <regex>
#include <vector>

#include "platform/base/testing/temp_dir.h"

namespace views {
namespace {

using platform::tmpl::Map;
using platform::tmpl::Value;

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("grid.html", "{{gridsep .i .l}}");
    dir_.Write("version.html", "{{version}}");
    dir_.Write("ga.html", "<script>var key = '{{ga}}';</script>");
    dir_.Write("noescape.html", "{{noescape .t}}|{{.t}}");
    dir_.Write("now.html", "{{now}}");
    dir_.Write("index.html", "<p>{{.t}}</p>");
    engine_ = NewEngine(
        dir_.Path().string(), [this] { return version_; }, [this] { return ga_; });
  }

  // Gives the error's text in place of the output, so a test can compare failures in the same way
  // as pages.
  std::string render(std::string_view name, Value v = Value()) {
    std::string out;
    auto r = engine_->Render(out, name, v);
    return r ? out : r.error().Text();
  }

  platform::TempDir dir_{"views"};
  std::int64_t version_ = 0;
  // The quote at the end shows whether the key is escaped inside a script string.
  std::string ga_ = "UA-1'";
  std::unique_ptr<platform::tmpl::Engine> engine_;
};

// The result is true when i + 1 is a multiple of 3 and differs from l. For 2 and 6, 3 passes both
// tests; for 2 and 3 it equals l; for -1 and 5, 0 counts as a multiple.
TEST_F(ViewsTest, Gridsep) {
  struct Row {
    std::int64_t i, l;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{{2, 6, "true"},
                                       {5, 6, "false"},
                                       {2, 3, "false"},
                                       {0, 1, "false"},
                                       {3, 6, "false"},
                                       {8, 12, "true"},
                                       {-1, 5, "true"},
                                       {-3, 5, "false"}}) {
    EXPECT_EQ(render("grid", Value(Map{{"i", r.i}, {"l", r.l}})), r.want) << r.i << ", " << r.l;
  }
  EXPECT_EQ(render("grid", Value(Map{{"i", "2"}, {"l", 6}})),
            "template: grid:1: executing \"grid\" at <gridsep .i .l>: error calling gridsep: gridsep takes "
            "two integers");
}

// The text of a setting is kept from one call to the next, so each change here must replace the
// kept one.
TEST_F(ViewsTest, SettingsAreReadOnEveryCall) {
  EXPECT_EQ(render("version"), "0");
  version_ = -3;
  EXPECT_EQ(render("version"), "-3");
  version_ = 20240101;
  EXPECT_EQ(render("version"), "20240101");
  // Keys of the same length that differ in one byte, then a longer one.
  for (const char* key : {"G-1", "G-2", "G-2X"}) {
    ga_ = key;
    EXPECT_EQ(render("ga"), "<script>var key = '" + ga_ + "';</script>");
  }
}

TEST_F(ViewsTest, GaAndNoescape) {
  EXPECT_EQ(render("ga"), "<script>var key = 'UA-1\\u0027';</script>");
  // The same value is printed twice: raw through noescape, then escaped as usual.
  EXPECT_EQ(render("noescape", Value(Map{{"t", "a<br>b"}})), "a<br>b|a&lt;br&gt;b");
}

// In a POSIX TZ value a positive offset lies west of UTC, so 9:30 is printed as -0930. tzset makes
// the C library take up the new value.
TEST_F(ViewsTest, NowIsALocalTime) {
  ::setenv("TZ", "<-0930>9:30", 1);
  ::tzset();
  EXPECT_TRUE(std::regex_match(render("now"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d -0930)")))
      << render("now");
}

TEST_F(ViewsTest, ViewsEngineTakesTemplateValuesAndTellsHowLongThePageHolds) {
  // The fixture's engine is null from here on, so render() must not be called in this test any
  // more.
  ViewsEngine views(std::move(engine_));
  ASSERT_TRUE(views.Load());
  std::string out;
  platform::Time::Instant until{};
  ASSERT_TRUE(views.Render(out, "index", std::any(Value(Map{{"t", "<x>"}})), "", &until));
  EXPECT_EQ(out, "<p>&lt;x&gt;</p>");
  EXPECT_EQ(until, platform::Time::Instant::max()) << "no clock, no end";
  // The time is printed to the second, so the page holds until the next one.
  const auto before = platform::Time::Now().instant;
  ASSERT_TRUE(views.Render(out, "now", std::any(Value()), "", &until));
  EXPECT_GT(until, before);
  // The clock is read again after the render, so the bound holds even if a second began in
  // between.
  EXPECT_LE(until, std::chrono::floor<std::chrono::seconds>(platform::Time::Now().instant) +
                       std::chrono::seconds(1));
  EXPECT_EQ(until, std::chrono::ceil<std::chrono::seconds>(until)) << "a whole second";
  // An int in the std::any is refused before the engine is asked, and a null `validUntil` is
  // allowed.
  auto r = views.Render(out, "index", std::any(42), "", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "render: values of index are not template values");
}

}  // namespace
}  // namespace views
