/*
 * Tests the trimming rule tick by tick on made-up numbers, and the effect of a real trim in a
 * separate process. The first test calls Tick itself and starts no thread, so its outcome does not
 * depend on timing.
 */
#include "platform/base/heap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/base/testing/process.h"

namespace platform::heap {
namespace {

// What one tick sees: the requests counted during it and the free bytes at its end.
struct Tick {
  int requests;
  std::size_t free;
  bool trims;
};

TEST(HeapTrimmer, TrimsOnceABurstIsOverOrWhenFreedMemoryGrowsUnderLoad) {
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
  };
  // Growth must exceed the limit of 100, not just meet it. In the third case the lowest is 10, so
  // 60 is below the limit and 111 trims; the lowest is then 111, and 212 trims again, being 101
  // above it. In the last case the lowest falls from 300 to 100, so 201 trims.
  const std::vector<Case> cases = {
      {"no requests", {{0, 0, false}, {0, 100, false}, {0, 500, true}, {0, 0, false}}},
      {"a burst, then quiet",
       {{5, 0, false}, {3, 0, false}, {0, 0, true}, {0, 0, false}, {2, 0, false}, {0, 0, true}}},
      {"load that goes on and frees more and more",
       {{5, 10, false}, {5, 60, false}, {5, 111, true}, {5, 150, false}, {5, 212, true}}},
      {"freed memory reused and freed again",
       {{5, 300, false}, {5, 100, false}, {5, 150, false}, {5, 201, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t free = 0;
    int trims = 0;
    // The fake trim leaves `free` as it is, so after a trim the lowest count starts again from
    // that tick's value.
    Trimmer trimmer({.burstFree = 100, .freeBytes = [&] { return free; }, .trim = [&] { ++trims; }});
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      for (int r = 0; r < c.ticks[i].requests; ++r) trimmer.Note();
      free = c.ticks[i].free;
      const int before = trims;
      EXPECT_EQ(trimmer.Tick(), c.ticks[i].trims) << "tick " << i;
      EXPECT_EQ(trims - before, c.ticks[i].trims ? 1 : 0) << "tick " << i;
    }
  }
}

// In a program of its own: the test's allocator is the sanitizers'.
TEST(HeapTrim, GivesTheFreedPagesOfABurstBack) {
  constexpr long kBurst = 64L << 20;
  const ProcessResult run = RunProcess({BLOG_BINARY_DIR "/bin/heap_probe", std::to_string(kBurst)});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream out(run.out);
  long before = 0, after = 0, micros = 0;
  ASSERT_TRUE(out >> before >> after >> micros) << run.out;
  EXPECT_GT(before, kBurst) << "the freed burst is still resident before the trim";
  // Half the burst is margin enough, since the allocator need not give back every page.
  EXPECT_LT(after, before - kBurst / 2) << "and mostly given back after it";
}

}  // namespace
}  // namespace platform::heap
