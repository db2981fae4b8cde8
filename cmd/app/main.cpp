#include "internal/server/server.h"
#include "internal/service_provider/service_provider.h"
#include "platform/log/log.h"

int main(int argc, char** argv) {
  auto provider = service_provider::Init(argc, argv);
  if (!provider) platform::log::Fatal(provider.error().Text());

  auto app = server::Init(**provider);
  if (!app) platform::log::Fatal(app.error().Text());

  auto served = (*app)->Listen(":" + (*provider)->GetEnvService().GetAppPort());
  if (!served) platform::log::Fatal(served.error().Text());
  return 0;
}
