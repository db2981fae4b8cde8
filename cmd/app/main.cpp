#include <signal.h>
#include <time.h>

#include <chrono>

#include "internal/server/server.h"
#include "internal/service_provider/service_provider.h"
#include "platform/base/descriptors.h"
#include "platform/base/signals.h"
#include "platform/log/log.h"

namespace {

// How long requests under way may take to finish once a stop is asked for.
constexpr std::chrono::seconds kGrace{10};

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

  auto provider = service_provider::Init(argc, argv);
  if (!provider) platform::log::Fatal(provider.error().Text());

  auto app = server::Init(**provider);
  if (!app) platform::log::Fatal(app.error().Text());

  auto port = (*app)->Start(":" + (*provider)->GetEnvService().GetAppPort());
  if (!port) platform::log::Fatal(port.error().Text());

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
