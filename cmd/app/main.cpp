#include <malloc.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/server/server.h"
#include "internal/service_provider/service_provider.h"
#include "platform/base/cpus.h"
#include "platform/base/descriptors.h"
#include "platform/base/signals.h"
#include "platform/dotenv/decode.h"
#include "platform/log/log.h"

namespace {

// How long requests under way may take to finish once a stop is asked for.
constexpr std::chrono::seconds kGrace{10};
// The allocator's bounds: see main. Beside the event loops the server runs
// this thread and five of its own: the database pool's, the cache's and the
// sessions' listeners, the report sender and the access log's writer.
constexpr unsigned kThreadsBesideLoops = 6;
constexpr unsigned kMaxArenas = 8;
constexpr int kMappedFrom = 128 * 1024;

// The server's listen error with the setting that chose the port: "failed to
// listen on port 8002 (APP_PORT): address already in use".
std::string listenError(const std::string& port, std::string text) {
  constexpr std::string_view kGeneric = "failed to listen: ";
  if (text.starts_with(kGeneric)) text.erase(0, kGeneric.size());
  // The system's messages start in capitals, as sentences of their own.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
      std::islower(static_cast<unsigned char>(text[1])) != 0) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return "failed to listen on port " + port + " (APP_PORT): " + text;
}

// Ends the process with the error's text; the configuration decoder's
// report keeps its lines.
[[noreturn]] void fail(const platform::Error& error) {
  if (error.Is(platform::dotenv::kUndecodable)) platform::log::FatalReport(error.Text());
  platform::log::Fatal(error.Text());
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the blocked signals.
  platform::StopSignals stopSignals;
  // Every connection holds a descriptor.
  if (auto raised = platform::RaiseDescriptorLimit(); !raised) {
    platform::log::Print("[Warning]: " + raised.error().Text());
  }
  // The C library reads the time zone once, at the first local time: have it
  // read now, while descriptors are plentiful, not once they have run out.
  ::tzset();
  // The C library's allocator gives new threads arenas of their own, up to
  // eight per core, each keeping what was freed in it, and it serves ever
  // larger blocks from them once a large one was freed. With pool threads
  // coming and going under faults the server grew by about 250 MB in five
  // minutes (bench/soak.sh); with few arenas and large blocks always mapped
  // and unmapped it stays within a few MB. Enough for an arena of each event
  // loop's own, though, up to eight: loops that share one serve a tenth fewer
  // cached pages, the memory each writes lying beside the other's.
  // MALLOC_ARENA_MAX and MALLOC_MMAP_THRESHOLD_ set by an operator still decide.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
    ::mallopt(M_ARENA_MAX,
              static_cast<int>(std::min(platform::UsableCPUs() + kThreadsBesideLoops, kMaxArenas)));
  }
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);

  auto provider = service_provider::Init(argc, argv);
  if (!provider) fail(provider.error());

  auto app = server::Init(**provider);
  if (!app) fail(app.error());

  const std::string& configuredPort = (*provider)->GetEnvService().GetAppPort();
  auto port = (*app)->Start(":" + configuredPort);
  if (!port) platform::log::Fatal(listenError(configuredPort, port.error().Text()));
  // A port of 0 asks the system for a free one: whoever started the server
  // learns which from this line.
  if (configuredPort == "0") {
    std::printf("listening on port %u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);
  }

  const int signal = stopSignals.Wait();
  platform::log::Print(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                       ": stopping; requests under way have " + std::to_string(kGrace.count()) +
                       " seconds to finish (a second signal stops at once)");
  (*app)->Drain(kGrace);
  app->reset();
  provider->reset();
  platform::log::Print("stopped");
  return 0;
}
