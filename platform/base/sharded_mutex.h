#pragma once

#include <array>
#include <shared_mutex>

#include "platform/base/counter.h"

namespace platform {

// A reader-writer lock for data that many threads read at once and few
// write. A shared lock takes the lock of the calling thread's shard only, so
// that readers on different cores do not write a cache line they all read;
// an exclusive lock takes every shard's, in order.
class ShardedSharedMutex {
 public:
  void lock() {
    for (Shard& shard : shards_) shard.mutex.lock();
  }
  void unlock() {
    for (Shard& shard : shards_) shard.mutex.unlock();
  }
  void lock_shared() { shards_[ThreadShard()].mutex.lock_shared(); }
  void unlock_shared() { shards_[ThreadShard()].mutex.unlock_shared(); }

 private:
  struct alignas(kCacheLinePair) Shard {
    std::shared_mutex mutex;
  };
  std::array<Shard, kShards> shards_;
};

}  // namespace platform
