#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

// Data that many threads update often is split into this many shards, so
// that threads on different cores rarely write the same cache line.
inline constexpr std::size_t kShards = 16;
// Shards are this far apart: cores fetch cache lines in pairs.
inline constexpr std::size_t kCacheLinePair = 128;

// The shard of the calling thread; threads take them in turn.
std::size_t ThreadShard();

// A count that many threads add to and few read.
class Counter {
 public:
  void Add(std::uint64_t n = 1) { slots_[ThreadShard()].value.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const {
    std::uint64_t sum = 0;
    for (const Slot& slot : slots_) sum += slot.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(kCacheLinePair) Slot {
    std::atomic<std::uint64_t> value{0};
  };
  std::array<Slot, kShards> slots_;
};

}  // namespace platform
