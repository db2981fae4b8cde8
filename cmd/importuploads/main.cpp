// Stores the images of a folder in the database, each made into its variants
// as an upload is, so that every instance serves them:
//   importuploads -config PATH [DIR]
// DIR (../../web/uploads from cmd/app, where earlier versions wrote uploads)
// holds files named by the SHA-256 of their bytes, so each keeps its address.
// A file the store refuses is named and left out; running it again stores
// only what is missing.
#include <iostream>
#include <string>
#include <vector>

#include "internal/repositories/repositories.h"
#include "internal/services/db/db.h"
#include "internal/services/env/env.h"
#include "internal/services/images/images.h"
#include "platform/base/file.h"
#include "platform/files/files.h"
#include "platform/flag/flag.h"

namespace {

int fail(const std::string& message) {
  std::cerr << "importuploads: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  platform::flag::FlagSet flags("importuploads");
  const std::string& config = flags.String("config", "", "Path to .env config `file`");
  flags.ParseOrExit(std::span(args).subspan(1));
  if (flags.Args().size() > 1) {
    std::cerr << "usage: importuploads -config PATH [DIR]\n" << flags.Usage();
    return 2;
  }
  const std::string dir = flags.Args().empty() ? "../../web/uploads" : flags.Args().front();

  const std::vector<std::string> envArgs = {"importuploads", "-config", config};
  auto env = services::env::Init(config.empty() ? std::span(envArgs).first(1) : std::span(envArgs));
  if (!env) return fail(env.error().Text());
  auto pool = services::db::Init(**env);
  if (!pool) return fail("cannot reach the database: " + pool.error().Text());
  const auto images = services::images::Init(repositories::NewImageRepository(*pool),
                                             std::string(services::images::kAddressPrefix));
  const platform::ContextPtr ctx = platform::Context::Background();

  auto entries = platform::files::List(dir);
  if (!entries) return fail(entries.error().Text());
  int stored = 0, refused = 0;
  for (const platform::files::Entry& entry : *entries) {
    auto bytes = platform::ReadWholeFile(dir + "/" + entry.name);
    if (!bytes) return fail(bytes.error().Text());
    auto address = images->Store(ctx, *bytes);
    if (!address && address.error().Is(interfaces::kImageRefused)) {
      std::cerr << entry.name << ": " << address.error().Text() << '\n';
      ++refused;
      continue;
    }
    if (!address) return fail(entry.name + ": " + address.error().Text());
    if (*address != std::string(services::images::kAddressPrefix) + entry.name)
      std::cerr << entry.name << ": its bytes are another name's, stored as " << *address << '\n';
    ++stored;
  }
  std::cout << "Stored " << stored << " images, refused " << refused << ".\n";
  return refused == 0 ? 0 : 1;
}
