#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/env.h"
#include "internal/interfaces/session_repository.h"
#include "internal/interfaces/sessions.h"
#include "platform/base/error.h"

// The sign-in sessions, with the ended ones held in memory: read at start,
// and again whenever the database announces an ending on
// interfaces::kSessionEndChannel or the listening connection comes back
// after a loss.
namespace services::sessions {

// Listens over a connection of its own to `connString`. Fails when the ended
// sessions cannot be read or the first connection cannot be made. `env` must
// outlive the result.
platform::Result<std::unique_ptr<interfaces::Sessions>> Init(
    const interfaces::Env& env, std::unique_ptr<interfaces::SessionRepository> repository,
    std::string connString);

}  // namespace services::sessions
