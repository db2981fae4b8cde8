/*
 * Lifts the process's soft descriptor limit to its hard limit, a step that needs no privilege, and
 * reports a failed system call as an Error.
 */
#include "platform/base/descriptors.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

Result<std::uint64_t> RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Fail(std::string("reading the open file limit: ") + std::strerror(errno));
  }
  if (limit.rlim_cur >= limit.rlim_max) return limit.rlim_cur;
  // Kept for the error text, because the next line overwrites the current limit.
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Fail("raising the open file limit from " + std::to_string(soft) + " to " +
                std::to_string(limit.rlim_max) + ": " + std::strerror(errno));
  }
  return limit.rlim_cur;
}

}  // namespace platform
