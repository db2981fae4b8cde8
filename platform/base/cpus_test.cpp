/*
 * Tests the CPU count in two ways: against the real affinity mask of the test thread, and against
 * cgroup files held in a map. The first test narrows the mask and restores it; the second needs
 * nothing from the machine.
 */
#include "platform/base/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>

namespace platform {
namespace {

TEST(CPUs, TheAffinityMaskBoundsTheCount) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "one CPU only";
  cpu_set_t one;
  CPU_ZERO(&one);
  // Picks the first CPU the thread is already allowed to use, since CPU 0 may not be among them.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(UsableCPUs(), 1u);
  // The mask belongs to the thread and would otherwise still hold in later tests.
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_LE(UsableCPUs(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

TEST(CPUs, CgroupQuotas) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<unsigned> want;
  };
  // In the v1 row the memory line is passed over and 150000 over 100000 rounds up to 2. In the
  // last row "::" reads as a v2 line with an empty path, so the root's cpu.max is consulted, but
  // "lots" is not a number; the other two lines lack colons.
  const Row rows[] = {
      {"NoCgroupFile", {}, std::nullopt},
      {"V2Unlimited",
       {{"/proc/self/cgroup", "0::/app\n"}, {"/sys/fs/cgroup/app/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"V2TwoAndAHalfRoundUp",
       {{"/proc/self/cgroup", "0::/app\n"}, {"/sys/fs/cgroup/app/cpu.max", "250000 100000\n"}},
       3},
      {"V2ParentIsSmaller",
       {{"/proc/self/cgroup", "0::/a/b\n"},
        {"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "200000 100000\n"}},
       2},
      {"V1CpuController",
       {{"/proc/self/cgroup", "4:memory:/x\n3:cpu,cpuacct:/job\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "150000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       2},
      {"V1NoQuota",
       {{"/proc/self/cgroup", "3:cpu:/\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"Garbage",
       {{"/proc/self/cgroup", "::\n:\nnonsense"}, {"/sys/fs/cgroup/cpu.max", "lots 0"}},
       std::nullopt},
  };
  for (const Row& row : rows) {
    // A path that is not in the row reads as a missing file.
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
      const auto it = row.files.find(path);
      if (it == row.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(CgroupCPULimit(read), row.want) << row.name;
  }
}

}  // namespace
}  // namespace platform
