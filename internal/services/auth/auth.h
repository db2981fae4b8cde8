#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "internal/interfaces/auth.h"
#include "internal/interfaces/env.h"
#include "platform/base/error.h"

namespace services::auth {

// A signing key shorter than this starts the server with a warning.
inline constexpr std::size_t kMinSigningKeyBytes = 32;

// Unix seconds now; tests pass their own clock.
using Clock = std::function<std::int64_t()>;

// The authentication service over the configuration. Fails when
// JWT_SECRET_KEY is empty, since anyone can sign a token with an empty key;
// warns when it is shorter than kMinSigningKeyBytes.
platform::Result<std::unique_ptr<interfaces::Auth>> Init(const interfaces::Env& env);
platform::Result<std::unique_ptr<interfaces::Auth>> Init(const interfaces::Env& env, Clock clock);

}  // namespace services::auth
