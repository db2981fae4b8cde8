#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "internal/interfaces/auth.h"
#include "internal/interfaces/env.h"

namespace services::auth {

// The per-request value under which the guard leaves the verified token.
inline constexpr std::string_view kUserLocal = "user";

// Unix seconds now; tests pass their own clock.
using Clock = std::function<std::int64_t()>;

// The authentication service over the configuration; it cannot fail.
std::unique_ptr<interfaces::Auth> Init(const interfaces::Env& env);
std::unique_ptr<interfaces::Auth> Init(const interfaces::Env& env, Clock clock);

}  // namespace services::auth
