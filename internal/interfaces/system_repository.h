#pragma once

#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// The notification channel on which instances of the blog sharing one
// database tell each other that they flushed their caches.
inline constexpr std::string_view kCacheFlushChannel = "brambleink_cache_flush";

// Statements about the database itself rather than the blog's content.
// Safe for many threads.
class SystemRepository {
 public:
  virtual ~SystemRepository() = default;

  // One round trip to the database server.
  virtual platform::Result<> Ping(const platform::ContextPtr& ctx) const = 0;
  // Tells every session listening on kCacheFlushChannel that `instance`
  // flushed its cache, when the transaction commits (at once outside one).
  virtual platform::Result<> NotifyCacheFlush(const platform::ContextPtr& ctx,
                                              std::string_view instance) const = 0;
};

}  // namespace interfaces
