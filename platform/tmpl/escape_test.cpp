/*
 * Checks that the template engine escapes a value to suit the place where it lands: element text,
 * attribute, URL, script or style. A table pairs a small template and a value with the exact
 * output, and a single parameterised test works through it. The test first writes each template to
 * a file in a temporary directory, then loads them all into one engine, and only then renders them
 * by name and compares byte for byte. The parameter switches the engine's shortcuts on or off
 * while the expected texts stay the same, so a shortcut that changed any output here would fail
 * one run and not the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/testing/temp_dir.h"
#include "platform/tmpl/engine.h"

namespace platform::tmpl {
namespace {

// One row of the table, filled by position, so the order of the fields matters to every entry in
// cases(). Several rows may share a template or a value, but the name has to be unique because
// both the file and the lookup depend on it.
struct Case {
  // Serves as the stem of the template's file name, as the name given to Render and as the label
  // in failure messages, so it must be usable in a file name.
  const char* name;
  // The fixed text around {{.}} is what selects the escaping. As a plain C string it ends at its
  // first NUL, so NUL bytes can be tested only through the value.
  const char* tmpl;
  // The kind counts as much as the content. Value::HTML passes unchanged in element text, yet is
  // escaped like ordinary text in a title, an attribute or a script. In a script the integer 42 is
  // written bare with a space on either side, giving "x =  42 ;", whereas a text gets quotes and a
  // map becomes a JSON object.
  Value value;
  // The whole output, fixed parts included, since HTML and script comments are dropped from those
  // too. A refused value is replaced entirely, never trimmed: ZgotmplZ stands in for it, or
  // #ZgotmplZ in a URL, while the fixed text before it stays, as in "java#ZgotmplZ".
  std::string want;
};

// Hostile values in every kind of place, and the exact text that comes out.
std::vector<Case> cases() {
  const std::string bad = std::string("a") + '\0' + "b\xff" + "c";  // NUL and a byte that is no UTF-8
  // Some results need tracing. In url_percent, "/a%2fb%zz" keeps %2f because two hex digits follow
  // the sign, but zz are none, so that sign becomes %25. In url_after_value_scheme the first
  // "http:" passes as an allowed scheme; the second stands where a scheme may still be open and
  // meets a colon before any slash, so it is refused. In url_scheme_tail_path the slash of "/a:b"
  // comes first, which makes the later colon harmless. In text_long_overlong the bytes C0 and 80
  // are each replaced, giving two U+FFFD rather than one.
  return {
      // Element text.
      {"text", "<p>{{.}}</p>", "<script>alert(\"x\")&'y'</script>",
       "<p>&lt;script&gt;alert(&#34;x&#34;)&amp;&#39;y&#39;&lt;/script&gt;</p>"},
      {"text_bad_bytes", "<p>{{.}}</p>", bad,
       "<p>a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c</p>"},
      // Longer texts are checked eight bytes at a time: faults at and across word edges.
      {"text_long_valid", "{{.}}", "abcdefg\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 <\xE2\x82\xAC>",
       "abcdefg\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 &lt;\xE2\x82\xAC&gt;"},
      {"text_long_overlong", "{{.}}", "\xD0\xB0\xD0\xB1\xC0\x80\xD0\xB2\xD0\xB3",
       "\xD0\xB0\xD0\xB1\xEF\xBF\xBD\xEF\xBF\xBD\xD0\xB2\xD0\xB3"},
      {"text_long_cut", "{{.}}", "abcdefg\xD0xyzuvwxy", "abcdefg\xEF\xBF\xBDxyzuvwxy"},
      {"text_long_stray", "{{.}}", "abcdefgh\xB0ijklmnop", "abcdefgh\xEF\xBF\xBDijklmnop"},
      {"text_trusted", "<p>{{.}}</p>", Value::HTML("<b>x</b><br>"), "<p><b>x</b><br></p>"},
      {"text_number", "<p>{{.}}</p>", -3, "<p>-3</p>"},
      // RCDATA: trusted HTML is text here.
      {"title", "<title>{{.}}</title>", "</title><script>", "<title>&lt;/title&gt;&lt;script&gt;</title>"},
      {"textarea_trusted", "<textarea>{{.}}</textarea>", Value::HTML("<b>"),
       "<textarea>&lt;b&gt;</textarea>"},
      // Tag and attribute names.
      {"attr_name", "<input {{.}}>", "checked", "<input checked>"},
      {"attr_name_breakout", "<div {{.}}>", "a\" onmouseover=\"x", "<div ZgotmplZ>"},
      {"attr_name_handler", "<div {{.}}=\"x\">", "onclick", "<div ZgotmplZ=\"x\">"},
      {"attr_name_url", "<a {{.}}=\"x\">", "href", "<a ZgotmplZ=\"x\">"},
      {"attr_name_style", "<div {{.}}=\"x\">", "STYLE", "<div ZgotmplZ=\"x\">"},
      {"attr_name_srcdoc", "<iframe {{.}}=\"x\">", "srcdoc", "<iframe ZgotmplZ=\"x\">"},
      {"attr_name_refresh", "<meta {{.}}=\"0;url=/x\">", "content", "<meta ZgotmplZ=\"0;url=/x\">"},
      {"tag_name_then_branch", "<script{{if .}} async{{end}}>var x = {{.}};</script>", "a",
       "<script async>var x = \"a\";</script>"},
      // A tag name runs to white space, '/' or '>': here "p=a=\"" is one, and title an attribute.
      {"tag_name_with_equals", "<p=a=\" title=\"{{.}}\">", "a b", "<p=a=\" title=\"a b\">"},
      // Quoted attribute values.
      {"attr_double", "<a title=\"{{.}}\">", "\"><script>", "<a title=\"&#34;&gt;&lt;script&gt;\">"},
      {"attr_single", "<a title='{{.}}'>", "' onclick='x", "<a title='&#39; onclick=&#39;x'>"},
      {"attr_trusted", "<a title=\"{{.}}\">", Value::HTML("<b>\"</b>"),
       "<a title=\"&lt;b&gt;&#34;&lt;/b&gt;\">"},
      {"attr_bad_bytes", "<a title=\"{{.}}\">", bad,
       "<a title=\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\">"},
      // Unquoted attribute values.
      {"unquoted", "<a title={{.}}>", "x onclick=alert(1)", "<a title=x&#32;onclick&#61;alert(1)>"},
      {"unquoted_empty", "<a title={{.}} id=x>", "", "<a title=ZgotmplZ id=x>"},
      // URL attributes.
      {"url_javascript", "<a href=\"{{.}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"url_mixed_case", "<a href=\"{{.}}\">", "JaVaScRiPt:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"url_entity", "<a href=\"{{.}}\">", "&#106;avascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"url_space", "<a href=\"{{.}}\">", " javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"url_tab", "<a href=\"{{.}}\">", "java\tscript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"url_data", "<img src=\"{{.}}\">", "data:text/html,<script>", "<img src=\"#ZgotmplZ\">"},
      {"url_https", "<a href=\"{{.}}\">", "HTTPS://example.com/a b?q=1&r=\"x\"",
       "<a href=\"HTTPS://example.com/a%20b?q=1&amp;r=%22x%22\">"},
      {"url_mailto", "<a href=\"{{.}}\">", "mailto:a@b.c", "<a href=\"mailto:a@b.c\">"},
      {"url_relative_colon", "<a href=\"{{.}}\">", "/a:b", "<a href=\"/a:b\">"},
      {"url_path", "<a href=\"/tag/{{.}}\">", "a b/c'(d)", "<a href=\"/tag/a%20b/c%27%28d%29\">"},
      {"url_path_scheme", "<a href=\"/go/{{.}}\">", "javascript:x", "<a href=\"/go/javascript:x\">"},
      {"url_query", "<a href=\"/search?q={{.}}\">", "a&b=c d/\xC3\xA9",
       "<a href=\"/search?q=a%26b%3Dc%20d%2F%C3%A9\">"},
      {"url_percent", "<a href=\"{{.}}\">", "/a%2fb%zz", "<a href=\"/a%2fb%25zz\">"},
      {"url_bad_bytes", "<a href=\"{{.}}\">", bad, "<a href=\"a%00b%FFc\">"},
      {"url_unquoted", "<img src={{.}}>", "/a b\"", "<img src=/a%20b%22>"},
      {"url_data_attr", "<img data-src=\"{{.}}\">", "javascript:x", "<img data-src=\"#ZgotmplZ\">"},
      {"url_trusted", "<a href=\"{{.}}\">", Value::HTML("javascript:x"), "<a href=\"#ZgotmplZ\">"},
      // A value inside a URL's scheme part could finish the scheme.
      {"url_scheme_tail", "<a href=\"java{{.}}\">", "script:alert(1)", "<a href=\"java#ZgotmplZ\">"},
      {"url_scheme_tail_path", "<a href=\"page{{.}}\">", "/a:b", "<a href=\"page/a:b\">"},
      {"url_after_value", "<a href=\"{{.}}{{.}}\">", "java", "<a href=\"javajava\">"},
      {"url_after_value_scheme", "<a href=\"{{.}}{{.}}\">", "http:", "<a href=\"http:#ZgotmplZ\">"},
      {"url_value_then_query", "<a href=\"{{.}}?p=2\">", "/a", "<a href=\"/a?p=2\">"},
      // In a srcset every candidate starts a URL of its own.
      {"srcset_second", "<img srcset=\"/a.png 1x, {{.}} 2x\">", "javascript:x",
       "<img srcset=\"/a.png 1x, #ZgotmplZ 2x\">"},
      {"srcset_path", "<img srcset=\"/i/{{.}} 1x\">", "a:b", "<img srcset=\"/i/a:b 1x\">"},
      {"css_url_scheme_tail", "<div style=\"background: url('java{{.}}')\">", "script:x",
       "<div style=\"background: url('java#ZgotmplZ')\">"},
      // Script elements.
      {"script_text", "<script>var x = {{.}};</script>", "</script><script>alert(1)</script>",
       "<script>var x = "
       "\"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e\";</script>"},
      {"script_quotes", "<script>var x = {{.}};</script>", "\"'&",
       "<script>var x = \"\\u0022\\u0027\\u0026\";</script>"},
      {"script_word", "<script>var x = {{.}};</script>", "G-XYZ_1.2",
       "<script>var x = \"G-XYZ_1.2\";</script>"},
      {"script_number", "<script>var x = {{.}};</script>", 42, "<script>var x =  42 ;</script>"},
      {"script_json", "<script>var x = {{.}};</script>", Value(Map{{"a", Value(List{1, "b", Value()})}}),
       "<script>var x = {\"a\":[1,\"b\",null]};</script>"},
      {"script_separators", "<script>var x = {{.}};</script>",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "<script>var x = \"a\\u2028b\\u2029\";</script>"},
      {"script_bad_bytes", "<script>var x = {{.}};</script>", bad,
       "<script>var x = \"a\\u0000b\\ufffdc\";</script>"},
      {"script_trusted", "<script>var x = {{.}};</script>", Value::HTML("<b>"),
       "<script>var x = \"\\u003cb\\u003e\";</script>"},
      {"script_single_string", "<script>var s = '{{.}}';</script>", "';alert(1)//",
       "<script>var s = '\\u0027;alert(1)\\/\\/';</script>"},
      {"script_double_string", "<script>var s = \"{{.}}\";</script>", "\"</script>",
       "<script>var s = \"\\u0022\\u003c\\/script\\u003e\";</script>"},
      {"script_template_literal", "<script>var t = `{{.}}`;</script>", "${alert(1)}`",
       "<script>var t = `\\u0024\\u007balert(1)\\u007d\\u0060`;</script>"},
      {"script_regexp", "<script>var r = /{{.}}/;</script>", "a.b*/",
       "<script>var r = /a\\.b\\*\\//;</script>"},
      {"script_regexp_empty", "<script>var r = /{{.}}/;</script>", "", "<script>var r = /(?:)/;</script>"},
      {"script_division", "<script>var r = a / {{.}} / 2;</script>", 4,
       "<script>var r = a /  4  / 2;</script>"},
      {"script_comment", "<script>// {{.}}\nx = 1; /* {{.}} */ y = 2;</script>", "x",
       "<script>\nx = 1;   y = 2;</script>"},
      {"script_after_attribute",
       "<script src=\"/a.js?v={{.}}\"></script><script>x = \"</p>\"; y = 1/2;</script><b>{{.}}</b>", "1&",
       "<script src=\"/a.js?v=1%26\"></script><script>x = \"</p>\"; y = 1/2;</script><b>1&amp;</b>"},
      // Event handlers: JavaScript inside an attribute.
      {"onclick", "<button onclick=\"f({{.}})\">", "\"); alert(\"",
       "<button onclick=\"f(&#34;\\u0022); alert(\\u0022&#34;)\">"},
      {"onclick_word", "<button onclick=\"f({{.}})\">", "go", "<button onclick=\"f(&#34;go&#34;)\">"},
      {"onclick_string", "<button onclick='f(\"{{.}}\")'>", "x'y</script>",
       "<button onclick='f(\"x\\u0027y\\u003c\\/script\\u003e\")'>"},
      {"onclick_entity_quote", "<a onclick=\"f(&#39;{{.}}&#39;)\">", "a'b",
       "<a onclick=\"f(&#39;a\\u0027b&#39;)\">"},
      {"onclick_unquoted", "<a onclick={{.}}>", "x y", "<a onclick=&#34;x&#32;y&#34;>"},
      // Style attributes and elements.
      {"style_attr", "<p style=\"color: {{.}}\">", "red", "<p style=\"color: red\">"},
      {"style_expression", "<p style=\"width: {{.}}\">", "expression(alert(1))",
       "<p style=\"width: ZgotmplZ\">"},
      {"style_word_dashes", "<p style=\"color: {{.}}\">", "a--b", "<p style=\"color: ZgotmplZ\">"},
      {"style_mixed_case", "<p style=\"width: {{.}}\">", "ExPrEsSiOn", "<p style=\"width: ZgotmplZ\">"},
      {"style_breakout", "<p style=\"color: {{.}}\">", "red; background: url(javascript:x)",
       "<p style=\"color: ZgotmplZ\">"},
      {"style_quote", "<p style=\"color: {{.}}\">", "red\" onclick=\"x", "<p style=\"color: ZgotmplZ\">"},
      {"style_escape", "<p style=\"color: {{.}}\">", "\\65xpression", "<p style=\"color: ZgotmplZ\">"},
      {"style_bad_bytes", "<p style=\"color: {{.}}\">", bad, "<p style=\"color: ZgotmplZ\">"},
      {"style_element", "<style>p { color: {{.}} }</style>", "</style><script>",
       "<style>p { color: ZgotmplZ }</style>"},
      {"style_string", "<style>p { font-family: \"{{.}}\" }</style>", "a\"</style>",
       "<style>p { font-family: \"a\\22\\3c\\2fstyle\\3e\" }</style>"},
      {"style_url", "<div style=\"background: url('{{.}}')\">", "javascript:alert(1)",
       "<div style=\"background: url('#ZgotmplZ')\">"},
      {"style_url_path", "<div style=\"background: url('/i/{{.}}')\">", "a b')",
       "<div style=\"background: url('/i/a%20b%27%29')\">"},
      // One template called in several places is escaped for each place.
      {"template_contexts",
       "{{define \"val\"}}{{.}}{{end}}<p>{{template \"val\" .}}</p><a href=\"{{template \"val\" .}}\" "
       "title='{{template \"val\" .}}'><script>x = {{template \"val\" .}};</script>",
       "javascript:\"<x>\"",
       "<p>javascript:&#34;&lt;x&gt;&#34;</p><a href=\"#ZgotmplZ\" title='javascript:&#34;&lt;x&gt;&#34;'>"
       "<script>x = \"javascript:\\u0022\\u003cx\\u003e\\u0022\";</script>"},
      // Comments are left out, values inside them too.
      {"comment", "<p>a<!-- {{.}} -->b</p>", "secret", "<p>ab</p>"},
      {"comment_static", "<!-- note -->x<!---->y", "", "xy"},
  };
}

// Every case runs with the engine's shortcuts and by the general evaluation alone.
class EscapeTest : public ::testing::TestWithParam<bool> {};

TEST_P(EscapeTest, EveryContext) {
  // Declared before the engine, so it is destroyed after it.
  platform::TempDir dir;
  const auto all = cases();
  // All files must exist before Load runs. The ".html" ending belongs to the file only; Render is
  // given the bare name.
  for (const Case& c : all) dir.Write(std::string(c.name) + ".html", c.tmpl);
  Engine engine(dir.Path());
  // Set ahead of Load, so that loading and rendering both happen in the chosen mode.
  engine.SetShortcuts(GetParam());
  // Stops the test here, as no case can be judged without the templates.
  ASSERT_TRUE(engine.Load()) << engine.Load().error().Text();
  for (const Case& c : all) {
    // A fresh string for each case, because the escapers append to what is already there and a
    // reused one would carry over the previous output.
    std::string out;
    auto r = engine.Render(out, c.name, c.value);
    // A failed render ends the test at once, leaving the later cases unchecked.
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    // Unlike a failed render, a mismatch lets the loop go on, so one run reports every differing
    // case. The name is printed because all cases share one test.
    EXPECT_EQ(out, c.want) << c.name;
  }
}

// Bool() supplies false and true, so the whole table runs twice. The lambda turns the parameter
// into a readable suffix, General for false and Shortcuts for true; the two must differ, as test
// names have to be unique.
INSTANTIATE_TEST_SUITE_P(Ways, EscapeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shortcuts" : "General"; });

}  // namespace
}  // namespace platform::tmpl
