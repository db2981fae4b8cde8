#pragma once

#include <cstdint>
#include <string_view>

#include "internal/models/models.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// The sign-in sessions and this instance's knowledge of which have ended:
// kept in memory, so checking a token costs no database round trip. An
// ending here is known here at once, one elsewhere within about a second.
// Safe for many threads.
class Sessions {
 public:
  virtual ~Sessions() = default;

  // A new session of `user` for a token that lasts JWT_LIFETIME from now; its id.
  virtual platform::Result<std::int64_t> Start(const platform::ContextPtr& ctx,
                                               const models::User& user) const = 0;
  // Session `id` kept for a renewed token that lasts JWT_LIFETIME from now,
  // or kNotFound when it was ended meanwhile.
  virtual platform::Result<> Renew(const platform::ContextPtr& ctx, std::int64_t id) const = 0;
  // Whether session `id` was ended.
  virtual bool Ended(std::int64_t id) const = 0;
  // Ends session `id`.
  virtual platform::Result<> End(const platform::ContextPtr& ctx, std::int64_t id) const = 0;
  // Ends every session of the account named exactly `username`.
  virtual platform::Result<> EndAll(const platform::ContextPtr& ctx, std::string_view username) const = 0;
};

}  // namespace interfaces
