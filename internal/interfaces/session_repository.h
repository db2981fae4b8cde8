#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/interfaces/errors.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// The notification channel on which the database tells every instance that
// sessions were ended (db/schema.sql's trigger on the session table).
inline constexpr std::string_view kSessionEndChannel = "brambleink_session_end";

// An ended session and the Unix second its latest token expires.
struct EndedSession {
  std::int64_t ID = 0;
  std::int64_t Expires = 0;
};

// The sign-in sessions of the admin accounts. Expiry times are Unix seconds.
// Safe for many threads.
class SessionRepository {
 public:
  virtual ~SessionRepository() = default;

  // A new session of account `userID` whose token expires at `expires`.
  virtual platform::Result<std::int64_t> Start(const platform::ContextPtr& ctx, std::int64_t userID,
                                               std::int64_t expires) const = 0;
  // Moves the expiry of session `id` to `expires`, or fails with kNotFound
  // when it was ended.
  virtual platform::Result<> Extend(const platform::ContextPtr& ctx, std::int64_t id,
                                    std::int64_t expires) const = 0;
  // Ends session `id`; nothing when it was ended already.
  virtual platform::Result<> End(const platform::ContextPtr& ctx, std::int64_t id) const = 0;
  // Ends every session of the account named exactly `username`.
  virtual platform::Result<> EndAll(const platform::ContextPtr& ctx, std::string_view username) const = 0;
  // The ended sessions whose tokens expire after `after`.
  virtual platform::Result<std::vector<EndedSession>> Ended(const platform::ContextPtr& ctx,
                                                            std::int64_t after) const = 0;
};

}  // namespace interfaces
