// The shortcuts against the general evaluation: generated templates, every
// kind of pipeline in every kind of place, rendered both ways from the same
// values must give the same bytes, errors and clock reads.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/base/testing/temp_dir.h"
#include "platform/tmpl/engine.h"

namespace platform::tmpl {
namespace {

// The record behind .item and .items. ID, Name and On have a FieldView kind of their own, while
// the containers Labels and Marks come out as Other and go through a full Value.
struct Item {
  std::int64_t ID = 0;
  std::string Name;
  bool On = false;
  std::vector<std::string> Labels;
  std::map<std::int64_t, bool> Marks;

  static constexpr std::string_view kName = "Item";
  static constexpr auto Fields() {
    using F = record::Field<Item>;
    return std::array{F{"ID", &Item::ID}, F{"Name", &Item::Name}, F{"On", &Item::On},
                      F{"Labels", &Item::Labels}, F{"Marks", &Item::Marks}};
  }
};

// Another type with a field of the same name elsewhere, for positions that meet both.
struct Tag {
  // Name is second in the field list of both types, but here it lies after a whole string and in
  // Item after an integer, so a FieldRef taken for one type does not fit the other. That is why
  // fieldOf compares the type before it reuses one.
  std::string URL;
  std::string Name;

  static constexpr std::string_view kName = "Tag";
  static constexpr auto Fields() {
    using F = record::Field<Tag>;
    return std::array{F{"URL", &Tag::URL}, F{"Name", &Tag::Name}};
  }
};

// Where a value is printed: the action goes at the %.
const char* const kPlaces[] = {
    "<p>%</p>",
    "<title>%</title>",
    "<textarea>%</textarea>",
    "<a title=\"%\">",
    "<a title='%'>",
    "<a title=%>",
    "<input %>",
    "<a href=\"%\">",
    "<a href=\"/tag/%\">",
    "<a href=\"/?q=%\">",
    "<img src=%>",
    "<script>var x = %;</script>",
    "<script>var s = \"%\";</script>",
    "<script>var t = `%`;</script>",
    "<script>var r = /%/;</script>",
    "<button onclick=\"f(%)\">",
    "<p style=\"color: %\">",
    "<style>p { font-family: \"%\" }</style>",
    "<div style=\"background: url('%')\">",
    "<!-- % -->",
};

// What is printed: paths into maps, records and times, functions and built-in
// functions of them, and pipelines the general evaluation alone can run.
const char* const kPipelines[] = {
    ".",
    ".text",
    ".plain",
    ".word",
    ".cyrillic",
    ".bad",
    ".empty",
    ".url",
    ".script",
    ".html",
    ".int",
    ".neg",
    ".float",
    ".yes",
    ".no",
    ".list",
    ".map",
    ".map.k",
    ".missing",
    ".missing.deeper",
    ".item",
    ".item.ID",
    ".item.Name",
    ".item.On",
    ".item.Labels",
    ".item.Marks",
    ".item.Nope",
    ".item.Name.Size",
    ".tag.Name",
    ".when",
    ".when.Year",
    ".when.Minute",
    ".when.Nope",
    ".clock",
    ".clock.Second",
    ".clock.Day",
    "$",
    "$.text",
    "$.item.Name",
    "\"lit<&>\"",
    "7",
    "wrap",
    "wrap .text",
    "wrap .item.ID .item.Name",
    "wrap .clock",
    ".text | wrap",
    ".item.Name | wrap",
    "\"x\" | wrap .int",
    ".missing.deeper | wrap",
    "wrap .item.Nope",
    "fail",
    "fail .text",
    ".text | fail",
    "trust .text",
    ".html | trust",
    "len .list",
    "index .list 1",
    "index .item.Marks 3",
    "eq .text .plain",
    "eq .item.Name \"Ann\"",
    "ne .word $.word",
    "eq .int 3",
    "eq .list 1",
    "print .int .text",
    "(wrap).x",
    "and .yes .text",
    "or .empty .word",
    "not .item.On",
    "$x",
    "$x.Name",
};

// How a pipeline steers: conditions, a new dot, loops with and without
// variables, and calls of other templates.
const char* const kControls[] = {
    "{{if %}}yes{{else}}no{{end}}",
    "{{with %}}[{{.}}]{{else}}none{{end}}",
    "{{range %}}({{.}}){{else}}empty{{end}}",
    "{{range $i, $v := %}}{{$i}}={{$v}};{{end}}",
    "{{range $v := %}}{{if $v}}{{break}}{{end}}-{{end}}",
    "{{if eq % \"Ann\"}}ann{{end}}",
    "{{if ne % $.text}}other{{end}}",
    "{{with $y := %}}{{$y}}{{end}}",
    "{{template \"show\" %}}",
};

// Puts `with` in place of the first % only, so a % inside `with` stays. The pattern must hold a %:
// without one, find gives npos and replace throws. For example "<p>%</p>" with "{{.int}}" gives
// "<p>{{.int}}</p>".
std::string replaced(std::string_view pattern, std::string_view with) {
  std::string s(pattern);
  const std::size_t at = s.find('%');
  return s.replace(at, 1, with);
}

// The data of every render; only .text varies between calls. There is deliberately no "missing"
// key, so .missing and .missing.deeper follow the path of an absent map entry.
Value values(const std::string& text) {
  const platform::Time when = platform::Time::FromUnix(1700000000);
  // Unlike `when`, this one is wrapped by Value::ClockTime below, which lets the validUntil
  // comparison cover paths that read the clock. Being a fixed time, it is the same for both
  // renderings.
  platform::Time clock = platform::Time::FromUnix(1781507250);
  clock.offset = std::chrono::hours(3);
  // "bad" is built with an explicit length of 4 (a, NUL, b, 0xFF), since a plain literal would end
  // at the NUL and lose the invalid byte after it.
  return Value(Map{
      {"text", text},
      {"plain", "Планировщик горутин"},
      {"word", "G-XYZ_1.2~"},
      {"cyrillic", "Тег <b>"},
      {"bad", std::string("a\0b\xff", 4)},
      {"empty", ""},
      {"url", "javascript:alert(1)"},
      {"script", "</script><!--"},
      {"html", Value::HTML("<b>bold</b>")},
      {"int", 3},
      {"neg", -12},
      {"float", 2.5},
      {"yes", true},
      {"no", false},
      {"list", Value(List{"a", 2, Value::HTML("<i>")})},
      {"map", Value(Map{{"k", "v&"}, {"n", 1}})},
      {"item", Value::Record(Item{7, "Ann", true, {"x", "y<"}, {{3, true}}})},
      {"items", Value::Records(std::vector<Item>{{1, "a b", false, {}, {}}, {2, "c\"d", true, {"z"}, {}}})},
      {"tag", Value::Record(Tag{"/t/go", "Go"})},
      {"when", Value(when)},
      {"clock", Value::ClockTime(clock)},
  });
}

// One render: the template's name and the layout around it, empty for none.
struct Job {
  std::string name, layout;
};

struct Rendered {
  std::string out;
  std::string error;
  // The raw tick count of RenderInfo's time point. It is only compared for equality, so its unit
  // does not matter.
  std::int64_t validUntil = 0;
};

// Renders every job with one new engine and returns the results in the order of `jobs`, so that
// two calls can be compared index by index. A failed render is a result like any other, not a test
// failure.
std::vector<Rendered> renderAll(const platform::TempDir& dir, const std::vector<Job>& jobs, bool shortcuts,
                                const Value& v) {
  Engine engine(dir.Path());
  engine.SetShortcuts(shortcuts);
  // Shows the number and order of its arguments, and ends with a < so that the result needs
  // escaping. With .int being 3, "x" | wrap .int gives [3;x;<], the piped value last; without
  // arguments it gives [<].
  engine.AddFunc("wrap", [](std::span<const Value> args) -> Result<Value> {
    std::string text = "[";
    for (const Value& a : args) text += a.Print() + ";";
    return Value(text + "<]");
  });
  // Makes the call itself fail, so the message the shortcut builds around the function's error
  // must match the general one word for word.
  engine.AddFunc("fail", [](std::span<const Value>) -> Result<Value> { return Fail("no luck"); });
  engine.AddFunc("trust", [](std::span<const Value> args) -> Result<Value> {
    if (args.size() != 1) return Fail("trust takes one value");
    return args[0].AsHTML();
  });
  std::vector<Rendered> all;
  // After a failed load the result is empty, which the size checks in the test turn into a stop.
  if (auto r = engine.Load(); !r) {
    ADD_FAILURE() << r.error().Text();
    return all;
  }
  for (const Job& job : jobs) {
    Rendered r;
    RenderInfo info;
    // Rendering appends, and a failed embed cuts the output back to where the page began. Text
    // already there shows up a cut that goes too far.
    r.out = "before|";
    // On failure the output is kept beside the error, so whatever was written before the failure
    // must be the same both ways too.
    auto done = engine.Render(r.out, job.name, v, job.layout, &info);
    if (!done) r.error = done.error().Text();
    r.validUntil = info.validUntil.time_since_epoch().count();
    all.push_back(std::move(r));
  }
  return all;
}

// Writes all templates to one directory, then renders each job with shortcuts on and off for two
// values of .text. The general evaluation is the reference, so no expected output is spelled out:
// a mistake common to both ways goes unnoticed here.
TEST(Shortcuts, GiveWhatTheGeneralEvaluationGives) {
  platform::TempDir dir;
  std::map<std::string, std::string> sources;
  int n = 0;
  const auto add = [&](std::string prefix, std::string source) {
    // The counter runs on across prefixes, so no name repeats and emplace drops nothing.
    sources.emplace(prefix + std::to_string(n++), std::move(source));
  };
  // Stands before every pipeline, so that $x and $x.Name have a variable to read.
  const std::string declare = "{{$x := .item}}";
  for (const char* pipeline : kPipelines) {
    // Each pipeline gives 30 templates: one for each of the 20 places, one for each of the 9
    // controls, and one with a condition inside a URL. For .int the first is {{$x :=
    // .item}}<p>{{.int}}</p>.
    for (const char* place : kPlaces)
      add("p", declare + replaced(place, std::string("{{") + pipeline + "}}"));
    // The pipeline goes in without parentheses, so some combinations read differently from what
    // they seem: .text | wrap in the eq control becomes eq .text | wrap "Ann", where eq gets one
    // argument. Such templates still count, as both ways must then give the same error.
    for (const char* control : kControls) add("c", declare + "<p>" + replaced(control, pipeline) + "</p>");
    add("c", declare + "<a href=\"/x/" + replaced(kControls[0], pipeline) + "\">");
  }
  // Pages inside a layout, one of them failing half-way.
  add("page", "<p>{{.text}}</p>{{range .items}}<a title=\"{{.Name}}\">{{.ID}}</a>{{end}}");
  // The word comes before the failing field, so there is page output to take back when embed
  // fails.
  add("page", "<p>{{.word}}{{.item.Nope}}</p>");
  // The word before the page and the year after it show whether embedding disturbs what surrounds
  // it.
  dir.Write("_layout.html", "<main title=\"{{.word}}\">{{embed}}</main><i>{{.clock.Year}}</i>");
  // Here the page's markup lands in a quoted attribute value instead of element text.
  dir.Write("attr.html", "<div title=\"{{embed}}\">");
  // Called by the last control; not a job of its own.
  dir.Write("show.html", "{{define \"show\"}}<b>{{.}}</b>{{end}}");
  std::vector<Job> jobs;
  for (const auto& [name, source] : sources) {
    dir.Write(name + ".html", source);
    // Tests the whole word, since the names of the place templates also start with p. Pages are
    // rendered only inside the two layouts.
    if (!name.starts_with("page")) {
      jobs.push_back({name, ""});
      continue;
    }
    for (const char* layout : {"_layout", "attr"}) jobs.push_back({name, layout});
  }
  // "Ann" equals .item.Name and holds nothing HTML escaping replaces; the second text differs from
  // it and is full of characters that must be replaced. Comparisons thus go both ways, and texts
  // are both copied as they are and escaped.
  for (const std::string& text : {std::string("Ann"), std::string("<a href='x'>&amp;</a>")}) {
    const Value v = values(text);
    const auto quick = renderAll(dir, jobs, true, v), general = renderAll(dir, jobs, false, v);
    // These must stop the test rather than just report, as the loop below indexes both vectors by
    // job.
    ASSERT_EQ(quick.size(), jobs.size());
    ASSERT_EQ(general.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      // The reference keeps the joined temporary alive until the end of the iteration. The lookup
      // never inserts, because every job's name came from `sources`.
      const std::string& source = sources[jobs[i].name] + " in " + jobs[i].layout;
      EXPECT_EQ(quick[i].out, general[i].out) << source;
      EXPECT_EQ(quick[i].error, general[i].error) << source;
      EXPECT_EQ(quick[i].validUntil, general[i].validUntil) << source;
    }
  }
}

}  // namespace
}  // namespace platform::tmpl
