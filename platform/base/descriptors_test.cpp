/*
 * Lowers the soft descriptor limit, raises it twice through RaiseDescriptorLimit and compares the
 * result with what the system reports.
 */
#include "platform/base/descriptors.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace platform {
namespace {

TEST(Descriptors, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The hard limit stays as it was, since an unprivileged process could not raise it again
  // afterwards.
  const rlimit lowered{std::min<rlim_t>(before.rlim_max, 64), before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The second time there is nothing left to raise.
  for (int round = 0; round < 2; ++round) {
    const Result<std::uint64_t> raised = RaiseDescriptorLimit();
    ASSERT_TRUE(raised) << raised.error().Text();
    EXPECT_EQ(*raised, before.rlim_max);
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, before.rlim_max);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace platform
