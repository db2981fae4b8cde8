/*
 * Gives each thread a shard on its first call and keeps it for the thread's life; with 16 shards
 * the seventeenth thread shares shard 0 with the first.
 */
#include "platform/base/counter.h"

namespace platform {

std::size_t ThreadShard() {
  static std::atomic<std::size_t> next = 0;
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return mine;
}

}  // namespace platform
