#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// How many CPUs the calling thread may keep busy at once: those of its
// affinity mask, or fewer when a cgroup CPU quota allows less (cgroup v2
// cpu.max, v1 cpu.cfs_quota_us; a fraction counts as a whole CPU). At least 1.
unsigned UsableCPUs();

// The file system as UsableCPUs reads it: the text of a file, or nothing.
using ReadFile = std::function<std::optional<std::string>(const std::string& path)>;

// The smallest CPU quota of the cgroups in /proc/self/cgroup and their
// ancestors, in CPUs (quota over period), rounded up; nothing without one.
std::optional<unsigned> CgroupCPULimit(const ReadFile& read);

}  // namespace platform
