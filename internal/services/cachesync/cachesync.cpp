/*
 * Ties a local cache to a database notification channel: Init makes one instance name, gives it
 * both to the callback that skips this instance's own announcements and to the Sync it returns,
 * and starts the listener that runs the callbacks.
 */
#include "internal/services/cachesync/cachesync.h"

#include <unistd.h>

#include <random>

#include "internal/interfaces/system_repository.h"
#include "platform/log/log.h"

namespace services::cachesync {

namespace {

std::string instanceName() {
  char host[256] = {};
  // The buffer is zeroed and its last byte held back, so a truncated name still ends in NUL.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return std::string(host) + "/" + std::to_string(::getpid()) + "/" + suffix;
}

}  // namespace

platform::Result<std::unique_ptr<Sync>> Init(std::string connString, interfaces::Cache& cache) {
  std::string instance = instanceName();
  platform::sql::Listener::Config config;
  config.connString = std::move(connString);
  config.channel = std::string(interfaces::kCacheFlushChannel);
  config.applicationName = "brambleink cache listener";
  // The name is copied here because the original moves into Sync below.
  config.onNotify = [&cache, instance](std::string_view from) {
    if (from != instance) cache.FlushAll();
  };
  config.onReconnect = [&cache] { cache.FlushAll(); };
  config.log = platform::log::Print;
  auto listener = platform::sql::Listener::Start(std::move(config));
  if (!listener) return platform::Fail("cache listener: " + listener.error().Text());
  return std::make_unique<Sync>(std::move(instance), std::move(*listener));
}

}  // namespace services::cachesync
