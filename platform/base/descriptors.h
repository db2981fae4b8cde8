#pragma once

#include <cstdint>

#include "platform/base/error.h"

namespace platform {

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard one,
// which is often far higher, so that a server may hold as many connections as
// the system lets it. Returns the limit in force afterwards.
Result<std::uint64_t> RaiseDescriptorLimit();

}  // namespace platform
