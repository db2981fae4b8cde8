#include <time.h>

#include "internal/server/server.h"
#include "internal/service_provider/service_provider.h"
#include "platform/base/descriptors.h"
#include "platform/log/log.h"

int main(int argc, char** argv) {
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

  auto served = (*app)->Listen(":" + (*provider)->GetEnvService().GetAppPort());
  if (!served) platform::log::Fatal(served.error().Text());
  return 0;
}
