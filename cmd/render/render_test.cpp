// The render command run as a program, as template authors run it.
#include <gtest/gtest.h>

#include <ranges>
#include <string>
#include <vector>

#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"

namespace {

using Outcome = platform::ProcessResult;

// `args` split at spaces, as a shell would: no path here has one.
Outcome run(const std::string& args) {
  // The program is started from an argument list rather than through a shell, so quotes or
  // wildcards in `args` would reach it literally.
  std::vector<std::string> argv = {BLOG_BINARY_DIR "/bin/render"};
  // Two spaces in a row would yield an empty word and so an empty argument: separate words by
  // exactly one.
  for (const auto word : std::views::split(args, ' ')) argv.emplace_back(word.begin(), word.end());
  return platform::RunProcess(argv);
}

// Covers each JSON kind in one page, together with a template in a subdirectory, the layout's
// embed and the template functions.
TEST(Render, PageInLayout) {
  const platform::TempDir dir("render");
  dir.Write("t/_layout.html", "<main>{{embed}}</main><i>{{version}}|{{ga}}</i>");
  // The `eq .i 3` test shows that a whole JSON number arrives as an integer, equal to the literal
  // 3.
  dir.Write("t/admin/page.html",
            "{{.s}} {{.i}} {{.f}} {{.b}} {{.n}}|{{range .a}}{{.}},{{end}} {{.o.k}} {{if eq .i 3}}int{{end}}"
            "{{if gridsep 2 6}} sep{{end}} {{noescape .h}}");
  dir.Write("values.json", R"({"s": "<s>", "i": 3, "f": 2.5, "b": true, "n": null, "a": [1, "x"],
                               "o": {"k": "v"}, "h": "<br>"})");
  const Outcome o =
      run("-layout _layout " + dir.Path().string() + "/t admin/page " + dir.Path().string() + "/values.json");
  EXPECT_EQ(o.status, 0) << o.err;
  // The string "<s>" comes out escaped while noescape lets "<br>" through. Null prints as nothing,
  // hence "true |", and the list [1, "x"] gives "1,x,". The final "0|" comes from the command's
  // constant callbacks.
  EXPECT_EQ(o.out, "<main>&lt;s&gt; 3 2.5 true |1,x, v int sep <br></main><i>0|</i>");
  EXPECT_EQ(o.err, "");
}

// Pins the contract for scripts that call the command: status 1, nothing on standard output and
// the reason on standard error.
TEST(Render, Failures) {
  const platform::TempDir dir("render");
  dir.Write("t/index.html", "x");
  dir.Write("values.json", "{}");
  dir.Write("broken.json", "{");
  struct Row {
    std::string args, err;
  };
  const std::string t = dir.Path().string() + "/t", values = dir.Path().string() + "/values.json";
  // The rows fail at different stages: looking up the template, looking up the layout, opening the
  // values file and counting the arguments.
  for (const Row& r : std::vector<Row>{
           {t + " missing " + values, "render: template missing does not exist\n"},
           {"-layout nope " + t + " index " + values, "render: layout nope does not exist\n"},
           {t + " index " + dir.Path().string() + "/none.json",
            "render: cannot read " + dir.Path().string() + "/none.json\n"},
           {t + " index", "usage: render [-layout NAME] DIR NAME VALUES.json\n"},
       }) {
    const Outcome o = run(r.args);
    EXPECT_EQ(o.status, 1) << r.args;
    EXPECT_EQ(o.out, "") << r.args;
    EXPECT_EQ(o.err, r.err) << r.args;
  }
  const Outcome broken = run(t + " index " + dir.Path().string() + "/broken.json");
  EXPECT_EQ(broken.status, 1);
  // Compared by its beginning, because the rest of the message is the JSON library's own wording.
  EXPECT_TRUE(
      broken.err.starts_with("render: " + dir.Path().string() + "/broken.json: [json.exception.parse_error"))
      << broken.err;
}

}  // namespace
