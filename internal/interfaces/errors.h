#pragma once

#include "platform/base/error.h"

namespace interfaces {

// A read of one record that matched nothing, such as an article under an
// address nobody gave it. The repositories answer it in place of the
// database's own no-rows error, so that callers need not know the database.
inline constexpr platform::ErrorKind kNotFound{"not found"};

// A read the database did not finish within the time allowed to it, or for
// which no connection came free in time: the same read may well succeed a
// little later.
inline constexpr platform::ErrorKind kTimedOut{"timed out"};

}  // namespace interfaces
