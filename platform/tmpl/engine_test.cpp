/*
 * Checks the template engine from outside: each test writes small files into a temporary
 * directory, loads them and compares the rendered bytes or the whole error text. The tests take a
 * bool that goes to SetShortcuts before the load, so one table of expectations holds for both ways
 * of running a step. A shared map of sample values feeds the language, clock and error tables, and
 * a helper turns such a table into one set of templates. The last tests render from several
 * threads at once, over records of two types and over layouts.
 */
#include "platform/tmpl/engine.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/temp_dir.h"

namespace platform::tmpl {
namespace {

// The record the templates read by field name. It has a number, a text, a boolean, a list and a
// map with number keys, so one value covers reading, printing, ranging over and indexing a
// record's parts.
struct Post {
  std::int64_t ID = 0;
  std::string Title;
  bool Draft = false;
  std::vector<std::string> Tags;
  std::map<std::int64_t, bool> Checked;

  // Errors name the type by this, as in "can't evaluate field Nope in type Post".
  static constexpr std::string_view kName = "Post";
  // The names templates may use, in the order a whole record prints: the sample post comes out as
  // {7 Hi false [x y] map[3:true]}.
  static constexpr auto Fields() {
    using F = record::Field<Post>;
    return std::array{F{"ID", &Post::ID}, F{"Title", &Post::Title}, F{"Draft", &Post::Draft},
                      F{"Tags", &Post::Tags}, F{"Checked", &Post::Checked}};
  }
};

// A second record type whose Title sits elsewhere, for positions that meet both.
struct Note {
  // Title comes third here and second in Post, so a field position remembered from one type would
  // read the wrong member in the other.
  bool Pinned = false;
  std::string Body;
  std::string Title;

  static constexpr std::string_view kName = "Note";
  static constexpr auto Fields() {
    using F = record::Field<Note>;
    return std::array{F{"Pinned", &Note::Pinned}, F{"Body", &Note::Body}, F{"Title", &Note::Title}};
  }
};

// A stream of `items`, then, at every later take, nothing or `failure`.
Value streamOf(List items, std::optional<std::string> failure = std::nullopt) {
  // The position lives in the closure, so what one loop takes is gone for the next. A range that
  // breaks after the first row leaves the second for a later range.
  return Value::Stream(
      [items = std::move(items), failure, next = std::size_t{0}]() mutable -> Result<std::optional<Value>> {
        // Items come first, so a stream with both items and a failure yields them before it fails:
        // "lostrows" gives "a" and then the error, "deadrows" fails at the first take.
        if (next < items.size()) return items[next++];
        if (failure) return Fail(*failure);
        return std::nullopt;
      });
}

// Built anew on each call, which matters for the streams in it: a template that uses up "rows"
// leaves nothing for the next one unless that gets fresh values.
Value values() {
  // 1700000000 is 2023-11-14 22:13:20 UTC. With the offset of three hours the templates must show
  // 01:13:20 on the 15th, so a part read without the offset gives the wrong day as well as the
  // wrong hour.
  platform::Time t = platform::Time::FromUnix(1700000000);
  t.offset = std::chrono::hours(3);
  // The keys from "headTitle" on are alike on purpose. "sidebarArticles" and "sidebarArticlez"
  // differ only in their 15th and last byte, and "sixteenBytesLong1" and "sixteenBytesLong2" only
  // in the 17th, so a lookup that compares just sizes or the first 16 bytes mixes them up.
  return Value(Map{
      {"name", "Ann"},
      {"zero", 0},
      {"one", 1},
      {"pi", 3.5},
      {"big", 1e6},
      {"empty", ""},
      {"yes", true},
      {"no", false},
      {"list", Value(List{"a", "b", "c"})},
      {"nolist", Value(List{})},
      {"map", Value(Map{{"b", 2}, {"a", 1}})},
      {"post", Value::Record(Post{7, "Hi", false, {"x", "y"}, {{3, true}}})},
      {"posts", Value::Records(std::vector<Post>{{1, "First", false, {}, {}}, {2, "Second", true, {}, {}}})},
      {"t", Value(t)},
      {"headTitle", "t"},
      {"headTitles", "ts"},
      {"headDescription", "d"},
      {"sidebarArticles", "sa"},
      {"sidebarArticlez", "sz"},
      {"sixteenBytesLong", "16"},
      {"sixteenBytesLong1", "17"},
      {"sixteenBytesLong2", "17'"},
      {"sidebar", "s"},
      {"rows", streamOf({Value::Record(Post{1, "First", false, {}, {}}),
                         Value::Record(Post{2, "Second", true, {}, {}})})},
      {"norows", streamOf({})},
      {"lostrows", streamOf({"a"}, "connection lost")},
      {"deadrows", streamOf({}, "connection lost")},
      {"tree",
       Value(List{Value(Map{{"n", "a"},
                            {"kids", Value(List{Value(
                                         Map{{"n", "b"}, {"kids", Value(List{Value(Map{{"n", "c"}})})}})})}}),
                  Value(Map{{"n", "d"}})})},
  });
}

// The expected text is either the output or the error message, since the helper below returns both
// in the same place.
struct Case {
  const char* tmpl;
  const char* want;
};

// Every case runs twice: with the engine's shortcuts, and by the general
// evaluation alone.
class EngineTest : public ::testing::TestWithParam<bool> {};

// Renders each template as its own file of one set and returns the outputs or errors.
std::vector<std::string> renderAll(const std::vector<Case>& cases, bool shortcuts) {
  // The files are read during Load, and the directory outlives the engine here in any case.
  platform::TempDir dir;
  // Case i becomes the template "t" + i, which is the name that error messages carry: the fourth
  // case is t3. The cases share one set, so a name defined in one is visible to the others and
  // must not be defined twice with different content.
  for (std::size_t i = 0; i < cases.size(); ++i) dir.Write("t" + std::to_string(i) + ".html", cases[i].tmpl);
  Engine engine(dir.Path());
  engine.SetShortcuts(shortcuts);
  // A function of the application: its arguments printed in brackets.
  engine.AddFunc("wrap", [](std::span<const Value> args) -> Result<Value> {
    std::string text = "[";
    // The brackets and commas show how many arguments arrived and in what order. {{.one | wrap "x"
    // .name}} gives [x,Ann,1]: the piped value comes last.
    for (std::size_t i = 0; i < args.size(); ++i) text += (i > 0 ? "," : "") + args[i].Print();
    return Value(text + "]");
  });
  // Fails on each call, so the errors can be checked for the step and the command they are
  // reported at.
  engine.AddFunc("fail", [](std::span<const Value>) -> Result<Value> { return Fail("no luck"); });
  // A single fault would stop the walk and lose the cases after it, so tables passed here hold
  // only templates that load. Faults at load have a test of their own.
  const auto loaded = engine.Load();
  EXPECT_TRUE(loaded) << loaded.error().Text();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string s;
    // Fresh values for each case keep the streams full. A case must not depend on what an earlier
    // one took.
    auto r = engine.Render(s, "t" + std::to_string(i), values());
    // On an error the text written before it is dropped: the "lostrows" case prints an "a" first,
    // yet only the message is compared.
    out.push_back(r ? s : r.error().Text());
  }
  return out;
}

// One table for the language itself: paths, variables, branches, loops, built-in functions,
// white-space trimming, nested templates and streams. A missing key is no error here: it prints
// nothing, tests false and sends `range` and `with` to their else branch, though it does not equal
// the empty text.
TEST_P(EngineTest, Language) {
  // Some results need a second look. In "a1 2b", print puts a space only between two operands that
  // are both no text. In "cba" the piped value is each time the last argument: print "b" "a" gives
  // "ba", then print "c" "ba" gives "cba". eq .one 2 1 is true because the first operand needs to
  // equal just one of the others. `and` and `or` stop at the operand that decides, so index .list
  // 9 is not evaluated and its range error never appears.
  const std::vector<Case> cases = {
      {"{{.name}} {{.post.Title}} {{.post.ID}} {{.post.Draft}}", "Ann Hi 7 false"},
      {"{{.missing}}|{{index .map \"z\"}}|", "||"},
      {"{{with .post}}{{.Title}}{{end}} {{with .missing}}x{{else}}none{{end}}", "Hi none"},
      {"{{$.name}} {{$x := .one}}{{$x}} {{$x = 5}}{{$x}}", "Ann 1 5"},
      {"{{$x := 1}}{{if .yes}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{if $v := .one}}{{$v}}{{end}}", "1"},
      {"{{if .no}}a{{else if .zero}}b{{else if .one}}c{{else}}d{{end}}", "c"},
      {"{{range $i, $v := .list}}{{$i}}={{$v}} {{end}}", "0=a 1=b 2=c "},
      {"{{range .map}}{{.}}{{end}} {{range $k, $v := .map}}{{$k}}{{$v}}{{end}}", "12 a1b2"},
      {"{{range .nolist}}x{{else}}empty{{end}} {{range .missing}}x{{else}}none{{end}}", "empty none"},
      {"{{range .list}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
      {"{{range .list}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac"},
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range $k, $v := .post.Checked}}{{$k}}:{{$v}}{{end}} {{index .post.Checked 3}} {{index "
       ".post.Checked 4}}",
       "3:true true false"},
      {"{{range $t := .post.Tags}}{{$t}}{{end}} {{range .posts}}{{.Title}},{{end}} {{(index .posts 1).ID}}",
       "xy First,Second, 2"},
      {"{{index .list 1}} {{index .map \"b\"}} {{len .list}} {{len .name}} {{len .map}}", "b 2 3 3 2"},
      {"{{if and .yes .one}}A{{end}}{{if or .no .zero}}B{{else}}C{{end}}{{if not .empty}}D{{end}}", "ACD"},
      {"{{and .no (index .list 9)}} {{or .empty \"default\"}} {{or .name (index .list 9)}}",
       "false default Ann"},
      {"{{if eq .one 2 1}}y{{end}}{{if ne .name \"Bob\"}}n{{end}}{{if lt 1 2}}l{{end}}{{if le 2 2}}e{{end}}"
       "{{if gt 3 2}}g{{end}}{{if ge 2 3}}x{{end}}{{if lt \"a\" \"b\"}}s{{end}}{{if eq .pi 3.5}}f{{end}}",
       "ynlegsf"},
      {"{{if .zero}}1{{end}}{{if .empty}}2{{end}}{{if .nolist}}3{{end}}{{if .missing}}4{{end}}{{if "
       ".no}}5{{end}}"
       "{{if .post}}6{{end}}{{if .list}}7{{end}}{{if .pi}}8{{end}}",
       "678"},
      {"{{print \"a\" 1 2 \"b\"}} {{.name | print \"x\"}} {{\"a\" | print \"b\" | print \"c\"}}",
       "a1 2b xAnn cba"},
      {"{{print (len .list) (index .list 0)}}", "3a"},
      {"{{.pi}} {{.big}} {{0.0001}} {{1e-5}} {{'a'}} {{0x10}} {{-2}}", "3.5 1e+06 0.0001 1e-05 97 16 -2"},
      {"{{\"a\\tb\\u00e9\"}} {{`a\\n`}}", "a\tb\xC3\xA9 a\\n"},
      {"{{.t}} {{.t.Year}}-{{.t.Month}}-{{.t.Day}} {{.t.Hour}}:{{.t.Minute}}:{{.t.Second}}",
       "2023-11-15 01:13:20 +0300 2023-11-15 1:13:20"},
      {"{{with .t}}{{.Year}}/{{.Month}}{{end}}", "2023/11"},
      {"{{wrap}} {{if wrap}}y{{end}} {{with wrap}}{{.}}{{end}}", "[] y []"},
      {"{{.list}} {{.map}} {{.post}}", "[a b c] map[a:1 b:2] {7 Hi false [x y] map[3:true]}"},
      {"{{define \"item\"}}[{{.}}]{{end}}{{range .list}}{{template \"item\" .}}{{end}}", "[a][b][c]"},
      {"{{block \"wrap\" .name}}({{.}}){{end}}", "(Ann)"},
      {"{{define \"tree\"}}{{range .}}<li>{{.n}}{{with .kids}}<ul>{{template \"tree\" "
       ".}}</ul>{{end}}</li>{{end}}{{end}}"
       "{{template \"tree\" .tree}}",
       "<li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li>"},
      {"a  {{- .one -}}  b {{/* gone */}}c{{- /* gone */ -}}  d", "a1b cd"},
      {"{{- if .yes}}\n  yes\n{{- end}}\n", "\n  yes\n"},
      // Branches, loops and the texts around them.
      {"{{if .no}}a{{end}}b{{/* x */}}c", "bc"},
      {"{{range .list}}<{{with $.post}}{{if eq $.one 1}}{{break}}{{end}}{{end}}>{{end}}|", "<|"},
      {"{{range .list}}<{{with $.post}}{{continue}}{{end}}>{{end}}|", "<<<|"},
      {"{{range .list}}{{.}}{{range $.list}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}};{{end}}",
       "aa;ba;ca;"},
      {"{{range $i, $v := .list}}{{if eq $i 1}}{{continue}}{{end}}{{$i}}{{$v}} {{end}}.", "0a 2c ."},
      {"{{range .nolist}}x{{else}}{{with .name}}[{{.}}]{{end}}{{end}}", "[Ann]"},
      {"{{with .missing}}x{{else}}{{range 2}}{{.}}{{end}}{{end}} {{with .post}}{{.Title}}{{end}}", "01 Hi"},
      {"{{range $k, $v := .map}}{{$k}}{{range $v}}{{.}}{{end}}{{end}}", "a0b01"},
      // Numbers and booleans, from records and maps, in places other than text.
      {"<a href=\"/p/{{.post.ID}}?d={{.post.Draft}}&n={{.one}}\" title=\"{{.post.ID}}{{.yes}}\">"
       "<script>var a = {{.post.ID}}, b = \"{{.no}}\";</script>",
       "<a href=\"/p/7?d=false&n=1\" title=\"7true\"><script>var a =  7 , b = \"false\";</script>"},
      {"{{with .post}}<a href=\"/p/{{.ID}}/{{.Title}}\">{{.Draft}}</a>{{end}}",
       "<a href=\"/p/7/Hi\">false</a>"},
      // Calls of a function, piped and direct, and comparisons of texts where they lie.
      {"{{.name | wrap}} {{.post.Title | wrap}} {{wrap .one .name}} {{\"lit\" | wrap}} {{.one | wrap | "
       "wrap}} "
       "{{.one | wrap \"x\" .name}} {{wrap}} {{if .name | wrap}}t{{end}}",
       "[Ann] [Hi] [1,Ann] [lit] [[1]] [x,Ann,1] [] t"},
      {"{{with .post}}{{if eq .Title \"Hi\"}}a{{end}}{{if eq .Title $.name}}b{{end}}{{if ne .Title "
       "$.name}}c{{end}}"
       "{{end}}{{range .posts}}{{if eq .Title \"Second\"}}{{.ID}}{{end}}{{end}}{{if eq .post.ID 7}}e{{end}}"
       "{{eq .name \"Ann\"}}{{ne .post.Title \"Hi\"}}",
       "ac2etruefalse"},
      {"{{$n := .name}}{{$p := .post}}{{if eq $n \"Ann\"}}a{{end}}{{if ne \"Hi\" $p.Title}}b{{end}}"
       "{{if eq $p.Title .post.Title}}c{{end}}{{if eq \"x\" \"x\"}}d{{end}}{{if eq .nothing \"\"}}e{{end}}",
       "acd"},
      // Keys sharing long prefixes.
      {"{{.headTitle}} {{.headTitles}} {{.headDescription}} {{.sidebarArticles}} {{.sidebarArticlez}} "
       "{{.sidebar}} {{.sidebarTags}} {{.sixteenBytesLong}} {{.sixteenBytesLong1}} {{.sixteenBytesLong2}} "
       "{{.sixteenBytesLong3}}|",
       "t ts d sa sz s  16 17 17&#39; |"},
      // Streams, taken as the range goes and used up; the test before takes one ahead.
      {"{{if .rows}}<ul>{{range $i, $p := .rows}}<li>{{$i}}:{{$p.Title}}</li>{{end}}</ul>{{end}}",
       "<ul><li>0:First</li><li>1:Second</li></ul>"},
      {"{{range .rows}}{{.ID}}{{break}}{{end}} {{if .norows}}x{{else}}none{{end}} {{range .norows}}x{{else}}"
       "empty{{end}} {{with .rows}}{{range .}}{{.Title}}{{end}}{{end}}",
       "1 none empty Second"},
      {"{{.rows}} {{if .deadrows}}an error counts as an element{{end}}",
       "stream an error counts as an element"},
  };
  // Two more cases to trace: ranging over a number counts from zero, so over the map {a:1, b:2}
  // the nested range prints a0b01. A test of a stream takes one element ahead but does not lose
  // it, which is why the list under {{if .rows}} still starts with "First".
  const auto got = renderAll(cases, GetParam());
  // EXPECT rather than ASSERT, so that one wrong case does not hide the rest; the template is
  // printed since the index alone says little.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].tmpl;
}

// A clock time in a zone whose offset is no whole quarter hour, two
// seconds before its new year, and one in the middle of a year.
platform::Time clockAt(std::int64_t unixSeconds, std::chrono::seconds offset) {
  // The quarter second added next keeps the moment off a whole second. The next change of the
  // seconds is then 750 ms away, and a bound equal to the moment itself can be told from one at a
  // second's start.
  platform::Time t = platform::Time::FromUnix(unixSeconds);
  t.instant += std::chrono::milliseconds(250);
  t.offset = offset;
  return t;
}

// A render reports the first moment at which its output would be different. The bound depends on
// which parts of a clock were printed, and with several parts the earliest counts: a year and a
// full time together hold only until the next second.
TEST_P(EngineTest, ClockReadsBoundHowLongTheOutputHolds) {
  // 2026-12-31 23:59:58.25 at +00:07 is 23:52:58.25 UTC; 2026-06-15 10:07:30.25 at +03:00 is 07:07:30.25 UTC.
  const platform::Time newYear = clockAt(1798761178, std::chrono::minutes(7));
  // The nearest bounds after 07:07:30.25 UTC are the next second at 1781507251, the next minute 30
  // seconds on at 1781507280 and the next quarter hour, 07:15, at 1781507700. Each is expected for
  // some template below.
  const platform::Time midYear = clockAt(1781507250, std::chrono::hours(3));
  struct Row {
    const char* tmpl;
    // Written as seconds'microseconds, so 1798761179'000000 reads as the Unix second 1798761179.
    std::optional<std::int64_t> until;  // Unix microseconds; none: the output holds for good
  };
  // For `end` the local new year falls at 1798761180, before the next quarter hour of UTC at
  // 1798761600, so hour, day, month and year all end there. Comparing a clock or passing it to a
  // function bounds the output by the clock's own moment. Testing its truth with `with` sets no
  // bound, and neither does `t`, which is an ordinary time.
  const std::vector<Row> rows = {
      {"{{.end}}", 1798761179'000000},
      {"{{.end.Second}}", 1798761179'000000},
      {"{{.end.Minute}}", 1798761180'000000},
      {"{{with .end}}{{.Hour}}{{.Day}}{{.Month}}{{end}}", 1798761180'000000},
      {"{{.end.Year}}", 1798761180'000000},
      {"{{.mid.Year}}{{.mid.Hour}}", 1781507700'000000},  // the quarter hour of UTC comes first
      {"{{.mid.Minute}}", 1781507280'000000},
      {"{{.mid.Year}} {{.mid}}", 1781507251'000000},
      {"<script>var t = {{.mid}};</script>", 1781507251'000000},
      {"{{if eq .mid .mid}}same{{end}}", 1781507250'250000},
      {"{{wrap .mid}}", 1781507250'250000},
      {"{{with .mid}}a clock{{end}} {{.t}} {{.t.Year}} {{print .nothing}}", std::nullopt},
  };
  platform::TempDir dir;
  for (std::size_t i = 0; i < rows.size(); ++i) dir.Write("c" + std::to_string(i) + ".html", rows[i].tmpl);
  Engine engine(dir.Path());
  engine.SetShortcuts(GetParam());
  // Returns only the number of arguments and never looks at the clock: the bound expected for
  // {{wrap .mid}} comes from handing the clock over, not from printing it.
  engine.AddFunc("wrap", [](std::span<const Value> args) -> Result<Value> {
    return Value(static_cast<std::int64_t>(args.size()));
  });
  ASSERT_TRUE(engine.Load());
  Map given = values().AsMap();
  // Only these two are clock times. The "t" already in the map is a plain time, for the row that
  // expects no bound.
  given.emplace("end", Value::ClockTime(newYear));
  given.emplace("mid", Value::ClockTime(midYear));
  // One value serves all rows, which works because none of these templates takes from a stream.
  const Value withClocks(std::move(given));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string out;
    // A new one for each row, starting at max(), so that a bound from the row before cannot
    // remain.
    RenderInfo info;
    ASSERT_TRUE(engine.Render(out, "c" + std::to_string(i), withClocks, {}, &info)) << rows[i].tmpl;
    // The rows without a bound expect max(), the value a RenderInfo starts with.
    const auto want = rows[i].until ? platform::Time::Instant(std::chrono::microseconds(*rows[i].until))
                                    : platform::Time::Instant::max();
    // Compared as counts of ticks, which a failure message can show as numbers.
    EXPECT_EQ(info.validUntil.time_since_epoch().count(), want.time_since_epoch().count()) << rows[i].tmpl;
  }
}

// These templates load without a fault and fail only when they run. Each message must name the
// template, the line, the command at fault and the reason, whichever way the step is run.
TEST_P(EngineTest, ExecutionErrors) {
  // The place is the innermost one. Recursion is reported in "loop", the define that calls itself,
  // not in t9. In .name.Size | wrap the fault lies at .name.Size, while in .name | fail it lies at
  // fail. A missing key alone would print nothing, but reading .Title from it is an error. In the
  // case with two uses of .deadrows the `if` passes, since a failure taken ahead counts as an
  // element, and the range then reports it.
  const std::vector<Case> cases = {
      {"{{.missing.Title}}",
       "template: t0:1: executing \"t0\" at <.missing.Title>: nil pointer evaluating .Title"},
      {"\n{{.post.Nope}}",
       "template: t1:2: executing \"t1\" at <.post.Nope>: can't evaluate field Nope in type Post"},
      {"{{.name.Size}}",
       "template: t2:1: executing \"t2\" at <.name.Size>: can't evaluate field Size in type text"},
      {"{{index .list 5}}",
       "template: t3:1: executing \"t3\" at <index .list 5>: error calling index: index out of range: 5"},
      {"{{range .name}}{{end}}", "template: t4:1: executing \"t4\" at <.name>: range can't iterate over Ann"},
      {"{{eq .list 1}}",
       "template: t5:1: executing \"t5\" at <eq .list 1>: error calling eq: incompatible types for "
       "comparison"},
      {"{{len 3}}", "template: t6:1: executing \"t6\" at <len 3>: error calling len: len of type int"},
      {"{{eq .post.ID .post.Title}}",
       "template: t7:1: executing \"t7\" at <eq .post.ID .post.Title>: error calling eq: incompatible types "
       "for "
       "comparison"},
      {"{{not 1 2}}",
       "template: t8:1: executing \"t8\" at <not 1 2>: error calling not: wrong number of args for not: want "
       "1 got 2"},
      {"{{define \"loop\"}}{{template \"loop\" .}}{{end}}{{template \"loop\" .}}",
       "template: loop:1: executing \"loop\" at <template \"loop\">: exceeded maximum template depth (1000)"},
      {"{{fail}}", "template: t10:1: executing \"t10\" at <fail>: error calling fail: no luck"},
      {"\n{{if fail}}{{end}}", "template: t11:2: executing \"t11\" at <fail>: error calling fail: no luck"},
      {"{{with fail}}{{end}}", "template: t12:1: executing \"t12\" at <fail>: error calling fail: no luck"},
      {"{{.name.Size | wrap}}",
       "template: t13:1: executing \"t13\" at <.name.Size>: can't evaluate field Size in type text"},
      {"{{.name | fail}}", "template: t14:1: executing \"t14\" at <fail>: error calling fail: no luck"},
      {"{{range .lostrows}}{{.}}{{end}}",
       "template: t15:1: executing \"t15\" at <.lostrows>: connection lost"},
      {"{{if .deadrows}}{{range .deadrows}}{{end}}{{end}}",
       "template: t16:1: executing \"t16\" at <.deadrows>: connection lost"},
      {"{{len .rows}}",
       "template: t17:1: executing \"t17\" at <len .rows>: error calling len: len of type stream"},
  };
  // Although all cases share a set, each is rendered alone, so a failing one does not disturb the
  // next.
  const auto got = renderAll(cases, GetParam());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].tmpl;
}

// Each fault in a set of its own, since the first one stops the load.
TEST_P(EngineTest, LoadFaults) {
  // The file is named too, since a template in a subdirectory must be reported with its path, as
  // in admin/article.
  struct Fault {
    const char* file;
    const char* text;
    const char* want;
  };
  // The first group is found by the escaping, the last by the parser. Branches must end in the
  // same context: after {{if .x}}<a href="{{end}} one branch is inside an attribute and the other
  // in text. In {{if .q}}/?q={{end}}{{.x}} the value lands either in the query or at the URL's
  // start, which need different escaping. Line numbers count line breaks: eleven before the
  // paragraph give admin/article:12. The unclosed href="{{.}} has no line, since that fault is
  // about where the whole template ends.
  const std::vector<Fault> faults = {
      {"f.html", "{{if .x}}<a href=\"{{end}}\">",
       "template: f:1: {{if}} branches end in different contexts: a URL at its start in a double-quoted "
       "attribute, text"},
      {"f.html", "<p>\n{{with .x}}<b{{else}}<i>{{end}}",
       "template: f:2: {{with}} branches end in different contexts: a tag name, text"},
      {"f.html", "{{range .x}}<b title=\"{{end}}\">",
       "template: f:1: {{range}} body ends in an attribute value in a double-quoted attribute, not where it "
       "began: text"},
      {"f.html", "<a href=\"{{if .q}}/?q={{end}}{{.x}}\">",
       "template: f:1: {{.x}} appears in an ambiguous context within a URL"},
      // A value may not make or pick an element, nor a part of an attribute's name.
      {"f.html", "<{{.a}}>{{.b}}",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "</{{.a}}>",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "<scr{{.a}}>{{.b}}</script>",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "<divc=ef=\"{{.a}}\">",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "<!-{{.a}} x -->",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "<script>var s = \"</SCR{{.a}}>\";</script>",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "<textarea></text{{.a}}</textarea>",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "<title><{{.a}}</title>",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "<script>var s = \"</{{.a}}\";</script>",
       "template: f:1: {{.a}} appears in a tag name or right after \"<\": a value may not make or pick a "
       "tag"},
      {"f.html", "<scr{{if .x}}{{end}}ipt>", "template: f:1: a tag name may not be split by an action: ipt>"},
      {"f.html", "<{{if .x}}{{end}}b>", "template: f:1: a tag name may not be split by an action: b>"},
      {"f.html", "<a hre{{.a}}=\"x\">",
       "template: f:1: {{.a}} appears in part of an attribute name: a value may give only a whole name"},
      {"f.html", "<p {{.a}}{{.b}}=\"x\">",
       "template: f:1: {{.b}} appears in part of an attribute name: a value may give only a whole name"},
      {"f.html", "<div data-{{.a}}=\"1\">",
       "template: f:1: {{.a}} appears in part of an attribute name: a value may give only a whole name"},
      {"f.html", "<p {{.a}}x=\"1\">",
       "template: f:1: an attribute name may not be split by an action: x=\"1\">"},
      {"f.html", "<a hre{{if .x}}{{end}}f=\"x\">",
       "template: f:1: an attribute name may not be split by an action: f=\"x\">"},
      // Nor code in a template literal that the escaping does not follow.
      {"f.html", "<script>var t = `${ {{.a}} }`;</script>",
       "template: f:1: a template literal may not hold a ${...} substitution: ${ "},
      {"f.html", "<script>var t = `${{if .x}}{{end}}{ {{.a}} }`;</script>",
       "template: f:1: a template literal may not hold a ${...} substitution: { "},
      // Nor the scheme of a URL.
      {"f.html", "<a href=\"{{.a}}:{{.b}}\">", "template: f:1: a URL's scheme may not come from a value: :"},
      {"f.html", "<a href=\"{{if .x}}{{.a}}{{else}}/p{{end}}:x\">",
       "template: f:1: a URL's scheme may not come from a value: :x"},
      {"f.html", "<img srcset=\"/a 1x, {{.a}}:x\">",
       "template: f:1: a URL's scheme may not come from a value: :x"},
      {"f.html", "<a href=\"{{.}}",
       "template: f: ends in a URL in its scheme after a value in a double-quoted attribute, not in text"},
      {"admin/article.html", "\n\n\n\n\n\n\n\n\n\n\n<p>{{nope .x}}</p>",
       "template: admin/article:12: function \"nope\" not defined"},
      {"f.html", "<p>{{.x</p>\n", "template: f:1: unclosed action"},
      {"f.html", "{{if .x}}\na", "template: f:2: unexpected EOF"},
      {"f.html", "a{{end}}", "template: f:1: unexpected {{end}}"},
      {"f.html", "{{else}}", "template: f:1: unexpected {{else}}"},
      {"f.html", "{{$x}}", "template: f:1: undefined variable \"$x\""},
      {"f.html", "{{template \"zz\"}}", "template: f:1: no such template \"zz\""},
      {"f.html", "{{/* x", "template: f:1: unclosed comment"},
      {"f.html", "{{1x}}", "template: f:1: bad number syntax: \"1x\""},
      {"f.html", "{{.a \"b\"}}", "template: f:1: can't give argument to non-function .a"},
      {"f.html", "{{.a | .b}}", "template: f:1: non executable command in pipeline stage 2"},
      {"f.html", "{{\"a}}", "template: f:1: unterminated quoted string"},
      {"f.html", "{{break}}", "template: f:1: {{break}} outside {{range}}"},
      {"f.html", "{{}}", "template: f:1: missing value for command"},
  };
  // A new directory and engine each time, because an engine loads once and keeps its first result.
  for (const Fault& f : faults) {
    platform::TempDir dir;
    dir.Write(f.file, f.text);
    Engine engine(dir.Path());
    engine.SetShortcuts(GetParam());
    const auto r = engine.Load();
    // Must stop the test here: there is no error to read from a result that succeeded.
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().Text(), f.want) << f.text;
  }
}

// Follows one load that breaks off in the middle. In name order the walk reads a.html, then the
// directory admin, then b.html, where it stops. What came before must render and what comes after
// must be unknown.
TEST_P(EngineTest, Loader) {
  platform::TempDir dir;
  // A block's default gives way to a define read later.
  dir.Write("a.html", "A{{block \"shared\" .}}default{{end}}");
  // Together with the layout, this shows that a name is the path without its extension, joined
  // with "/".
  dir.Write("admin/article.html", "admin article");
  // Does not end in ".html", so it is not parsed. If it were, the unknown function in it would be
  // the first fault instead of the one in b.html.
  dir.Write("admin/article.htm", "{{nope}}");
  // Read after a.html, so its "shared" replaces the block's default there and "a" renders as "A!".
  // The define itself adds nothing to the layout's output.
  dir.Write("admin/_layout.html", "[{{embed}}]{{define \"shared\"}}!{{end}}");
  // The fault that ends the walk. Its name sorts after "admin" and before "c.html".
  dir.Write("b.html", "{{if}}");
  // Not a fault itself, but never reached.
  dir.Write("c.html", "C");
  Engine engine(dir.Path());
  engine.SetShortcuts(GetParam());
  const auto r = engine.Load();
  // The error is read next, so a load that succeeds must end the test here.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "template: b:1: missing value for if");

  struct Want {
    const char* name;
    const char* layout;
    const char* out;
  };
  // A name from after the fault, a file with another extension and an unknown layout are errors of
  // the render, not repeats of the load's error.
  for (const Want& w : std::vector<Want>{
           {"a", "", "A!"},
           {"admin/article", "admin/_layout", "[admin article]"},
           {"admin/article", "", "admin article"},
           {"c", "", "render: template c does not exist"},
           {"admin/article.htm", "", "render: template admin/article.htm does not exist"},
           {"a", "admin/_nope", "render: layout admin/_nope does not exist"},
       }) {
    std::string out;
    auto rendered = engine.Render(out, w.name, Value(), w.layout);
    EXPECT_EQ(rendered ? out : rendered.error().Text(), w.out) << w.name;
  }
  // Loaded once: a second call neither retries nor sees new files.
  dir.Write("b.html", "B");
  // b.html is valid by now, so a load that tried again would succeed. The old message shows that
  // the first result was kept.
  EXPECT_EQ(engine.Load().error().Text(), "template: b:1: missing value for if");
}

// Load is not called here, so the first render has to start the load and gets its error. The
// second finds the load done and fails only because the name is unknown.
TEST_P(EngineTest, MissingDirectory) {
  platform::TempDir dir;
  Engine engine(dir.Path().string() + "/none");
  // Must come before the first render, which loads the set; later the setting would be ignored.
  engine.SetShortcuts(GetParam());
  std::string out;
  auto r = engine.Render(out, "index", Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "template: cannot read directory " + dir.Path().string() + "/none: No such file or directory");
  // Same call, other message: only the render that ran the load returns its fault.
  r = engine.Render(out, "index", Value());
  EXPECT_EQ(r.error().Text(), "render: template index does not exist");
}

TEST_P(EngineTest, Layouts) {
  platform::TempDir dir;
  // The title after `embed` shows that the layout still has its own values once the page has run.
  dir.Write("_layout.html", "<main>{{embed}}</main>{{.title}}");
  // Here the page's markup lands in an attribute, so it cannot be written straight into the output
  // as it can in element text.
  dir.Write("attr.html", "<div title=\"{{embed}}\">");
  dir.Write("index.html", "<p>{{.title}}</p>");
  // Has no page of its own to include. As a page inside "_layout" it must fail, not include itself
  // again.
  dir.Write("nested.html", "{{embed}}");
  Engine engine(dir.Path());
  engine.SetShortcuts(GetParam());
  ASSERT_TRUE(engine.Load());
  const Value v(Map{{"title", "T&"}});
  struct Want {
    const char* name;
    const char* layout;
    const char* out;
  };
  // In "attr" the page is escaped twice. The title T& becomes T&amp; in the page, and its
  // ampersand is escaped again for the attribute, giving T&amp;amp;, while the tags around it
  // become &lt;p&gt; and &lt;/p&gt;. Rendering "_layout" as a page leaves `embed` without anything
  // to include, which is an error of that command.
  for (const Want& w : std::vector<Want>{
           {"index", "_layout", "<main><p>T&amp;</p></main>T&amp;"},
           {"index", "", "<p>T&amp;</p>"},
           {"index", "attr", "<div title=\"&lt;p&gt;T&amp;amp;&lt;/p&gt;\">"},
           {"_layout", "",
            "template: _layout:1: executing \"_layout\" at <embed>: error calling embed: layout called "
            "unexpectedly."},
           {"nested", "_layout",
            "template: nested:1: executing \"nested\" at <embed>: error calling embed: layout called "
            "unexpectedly."},
           {"nope", "_layout", "render: template nope does not exist"},
       }) {
    std::string out;
    auto r = engine.Render(out, w.name, v, w.layout);
    EXPECT_EQ(r ? out : r.error().Text(), w.out) << w.name << " in " << w.layout;
  }
}

// Long texts are escaped in pieces and the output grows past its first guess;
// values short enough to sit inside a Value behave as long ones do.
TEST_P(EngineTest, LongAndShortValues) {
  platform::TempDir dir;
  // The long text is printed in an attribute and in element text, which here must give the same
  // bytes. The short values are printed, passed to a function, compared and measured.
  dir.Write("page.html",
            "<p title=\"{{.long}}\">{{.long}}</p>{{.post.Title}}|{{.short}}{{.sixteen}}{{.seventeen}}|"
            "{{print .short \"!\"}}{{if eq .short \"a<b\"}}={{end}}{{len .sixteen}}{{len "
            ".seventeen}}|{{.when.Year}}");
  Engine engine(dir.Path());
  engine.SetShortcuts(GetParam());
  ASSERT_TRUE(engine.Load());
  std::string text, want;
  // Stops once the text has at least 12288 bytes. `want` is built beside it by hand, so the check
  // does not depend on the escaping it tests.
  for (int i = 0; text.size() < 3 * 4096; ++i) {
    // Seven rounds add 5 + 6 * 8 = 53 bytes. The odd length moves the two-byte letters and the
    // escaped characters against any even block size, so wherever the text is cut, some piece is
    // likely to end inside one.
    text += i % 7 == 0 ? "<\xD0\xB4&\"" : "\xD0\xB4\xD0\xB0 ab'";
    want += i % 7 == 0 ? "&lt;\xD0\xB4&amp;&#34;" : "\xD0\xB4\xD0\xB0 ab&#39;";
  }
  // Nothing in it needs escaping, so it must come out unchanged however it is written.
  const std::string title(300, 'x');
  platform::Time when = platform::Time::FromUnix(1700000000);
  const Value v(Map{{"long", text},
                    {"post", Value::Record(Post{1, title, false, {}, {}})},
                    {"short", "a<b"},
                    {"sixteen", std::string(16, 's')},
                    {"seventeen", std::string(17, 't')},
                    {"when", Value(when)}});
  // Sixteen and seventeen bytes lie on either side of a size where storage may change. Their
  // lengths print side by side as "1617", after the "=" that the comparison with a<b gives.
  const std::string expect = "<p title=\"" + want + "\">" + want + "</p>" + title + "|a&lt;b" +
                             std::string(16, 's') + std::string(17, 't') + "|a&lt;b!=1617|2023";
  // A render appends, so the text already there must remain in front.
  std::string out = "before:";
  ASSERT_TRUE(engine.Render(out, "page", v));
  EXPECT_EQ(out, "before:" + expect);
  // The second render starts with a size hint from the first and must give the same bytes.
  out.clear();
  ASSERT_TRUE(engine.Render(out, "page", v));
  EXPECT_EQ(out, expect);
}

TEST_P(EngineTest, HTMLEscapeWritesWhatElementTextShows) {
  platform::TempDir dir;
  dir.Write("page.html", "<h1>{{.text}}</h1>");
  Engine engine(dir.Path());
  engine.SetShortcuts(GetParam());
  ASSERT_TRUE(engine.Load());
  // The one fixed expectation here; the loop below only checks that the two ways of escaping
  // agree.
  EXPECT_EQ(HTMLEscape("\"><script>alert(1)</script>"), "&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;");
  std::string longText;
  while (longText.size() < 2 * 4096) longText += "Шаблоны <T> & 'ж' ";
  // Letters of two bytes, a NUL in the middle, bytes that are not valid UTF-8, and a text longer
  // than 8192 bytes. The NUL needs the explicit length 3, or the string would end before it.
  for (const std::string& text :
       {std::string("Шаблоны <T>"), std::string("a\0b", 3), std::string("go\xff\xc0\xaf"), longText}) {
    std::string page;
    ASSERT_TRUE(engine.Render(page, "page", Value(Map{{"text", text}})));
    // Only the first 20 bytes are shown on a failure, to keep the long text out of the message.
    EXPECT_EQ(page, "<h1>" + HTMLEscape(text) + "</h1>") << text.substr(0, 20);
  }
}

// Map keys of every length up to past the sixteen bytes that keys are told
// apart by, differing only in their first or last byte.
TEST_P(EngineTest, KeysOfEveryLength) {
  platform::TempDir dir;
  Map values;
  std::string page, want;
  for (std::size_t n = 1; n <= 20; ++n) {
    // For n = 3 the keys are "kkk" and "kkj", and the one looked up in vain is "jkk". Each pair
    // has the same length and differs in a single byte, at the end or at the start.
    const std::string same(n - 1, 'k'), a = same + "k", b = same + "j", missing = "j" + same;
    values.emplace(a, "a" + std::to_string(n));
    // Left out for n = 1, where `same` is empty: `b` and `missing` would then both be "j", and the
    // key meant to be absent would exist.
    if (n > 1) values.emplace(b, "b" + std::to_string(n));
    page += "{{.", page += a, page += "}}";
    if (n > 1) page += "{{." + b + "}}";
    // Prints "!" if the absent key is found. `want` holds no such mark, so a false match shows up
    // in the output.
    if (n > 1) page += "{{if ." + missing + "}}!{{end}}";
    // For n = 1 this adds "a1", for n = 2 "a2b2", and so on up to "a20b20".
    want += "a" + std::to_string(n) + (n > 1 ? "b" + std::to_string(n) : "");
  }
  dir.Write("page.html", page);
  Engine engine(dir.Path());
  engine.SetShortcuts(GetParam());
  ASSERT_TRUE(engine.Load());
  std::string out;
  ASSERT_TRUE(engine.Render(out, "page", Value(std::move(values))));
  EXPECT_EQ(out, want);
}

// Many renders at once, each position meeting records of two types in turn.
TEST_P(EngineTest, ParallelRecords) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  platform::TempDir dir;
  // Both uses of .Title are reached by all threads with records of both types, which tests a
  // remembered field position under change.
  dir.Write("list.html", "{{range .}}<a title=\"{{.Title}}\">{{.Title}}</a>{{end}}");
  Engine engine(dir.Path());
  engine.SetShortcuts(GetParam());
  ASSERT_TRUE(engine.Load());
  // Shared by the threads without a lock; renders only read them.
  const Value posts = Value::Records(std::vector<Post>{{1, "P<1>", false, {}, {}}, {2, "P2", false, {}, {}}});
  const Value notes = Value::Records(std::vector<Note>{{true, "b", "N&1"}});
  const std::string wantPosts = "<a title=\"P&lt;1&gt;\">P&lt;1&gt;</a><a title=\"P2\">P2</a>";
  const std::string wantNotes = "<a title=\"N&amp;1\">N&amp;1</a>";
  // One slot for each thread, so no lock is needed. They are read only after the join.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value, since the loop changes it while earlier threads are already
    // running.
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds && failures[i].empty(); ++round) {
        // Neighbouring threads start with different types and each thread switches every round, so
        // the two types keep meeting at the same steps.
        const bool odd = (round + i) % 2 == 1;
        std::string out;
        auto r = engine.Render(out, "list", odd ? notes : posts);
        if (!r)
          failures[i] = r.error().Text();
        else if (out != (odd ? wantNotes : wantPosts))
          failures[i] = out;
      }
    });
  }
  // Must come before the checks: only then are the threads done writing to `failures`.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
}

// The threads share a layout but have a page and a value each. Had one render's page or values
// leaked into another's, a wrong number or name would show in the output.
TEST_P(EngineTest, ParallelLayouts) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  platform::TempDir dir;
  // The value stands before and after the page, so it is checked again after `embed` has returned.
  dir.Write("_layout.html", "<html>{{.who}}|{{embed}}|{{.who}}</html>");
  for (int i = 0; i < kThreads; ++i) {
    dir.Write("page" + std::to_string(i) + ".html", "<p>page " + std::to_string(i) + " for {{.who}}</p>");
  }
  Engine engine(dir.Path());
  engine.SetShortcuts(GetParam());
  ASSERT_TRUE(engine.Load());
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string who = "w" + std::to_string(i);
      const Value v(Map{{"who", who}});
      // For thread 3 this is <html>w3|<p>page 3 for w3</p>|w3</html>: the name comes from the
      // layout twice and from the page once.
      const std::string want =
          "<html>" + who + "|<p>page " + std::to_string(i) + " for " + who + "</p>|" + who + "</html>";
      for (int round = 0; round < kRounds && failures[i].empty(); ++round) {
        std::string out;
        auto r = engine.Render(out, "page" + std::to_string(i), v, "_layout");
        if (!r)
          failures[i] = r.error().Text();
        else if (out != want)
          failures[i] = out;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
}

// Runs each test with false and with true, and names the runs, so a failure reads as
// Ways/EngineTest.Language/General or the same with Shortcuts. A failure in only one of them
// points to a difference between the two ways.
INSTANTIATE_TEST_SUITE_P(Ways, EngineTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shortcuts" : "General"; });

}  // namespace
}  // namespace platform::tmpl
