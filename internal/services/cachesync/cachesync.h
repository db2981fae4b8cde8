#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/cache.h"
#include "platform/base/error.h"
#include "platform/sql/listener.h"

// Keeps the caches of every instance of the blog on one database in step:
// a flush announced by one (interfaces::SystemRepository::NotifyCacheFlush)
// flushes the others.
namespace services::cachesync {

class Sync {
 public:
  Sync(std::string instance, std::unique_ptr<platform::sql::Listener> listener)
      : instance_(std::move(instance)), listener_(std::move(listener)) {}

  // This instance's name in announcements: host, process and a random part.
  const std::string& Instance() const { return instance_; }

 private:
  const std::string instance_;
  std::unique_ptr<platform::sql::Listener> listener_;
};

// Listens on interfaces::kCacheFlushChannel over a connection of its own to
// `connString`, and flushes `cache` when another instance announces a flush,
// and when the connection is back after a loss, since announcements may have
// been missed meanwhile. Fails when the first connection cannot be made.
// `cache` must outlive the result.
platform::Result<std::unique_ptr<Sync>> Init(std::string connString, interfaces::Cache& cache);

}  // namespace services::cachesync
