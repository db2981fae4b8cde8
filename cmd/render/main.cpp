// render [-layout NAME] DIR NAME VALUES.json: renders one template with the
// system's functions and values from a JSON file, for template authors.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/render/values.h"
#include "internal/views/views.h"

namespace {

int fail(const std::string& message) {
  std::cerr << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string layout;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The option may stand anywhere, and the last one given wins. With nothing after it, it falls
    // through and counts as a plain argument.
    if ((a == "-layout" || a == "--layout") && i + 1 < argc) {
      layout = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 3) return fail("usage: render [-layout NAME] DIR NAME VALUES.json");

  std::ifstream in(args[2]);
  if (!in) return fail("render: cannot read " + args[2]);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    return fail("render: " + args[2] + ": " + e.what());
  }

  // The callbacks are constants, so the output depends on the templates and the values alone.
  auto engine = views::NewEngine(
      args[0], [] { return std::int64_t{0}; }, [] { return std::string(); });
  if (auto r = engine->Load(); !r) return fail(r.error().Text());
  // Rendered in full before anything is printed, so a failure leaves standard output empty.
  std::string out;
  if (auto r = engine->Render(out, args[1], render::ValuesFromJSON(json), layout); !r)
    return fail(r.error().Text());
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Output is buffered, so a write error, on a full disk for example, may show up only at the
  // flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
