#include "platform/base/sharded_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Readers on threads of their own (so on shards of their own) never see a
// writer's two stores half done, and a writer waits for every reader.
TEST(ShardedSharedMutex, AWriterExcludesTheReadersOfEveryShard) {
  ShardedSharedMutex mutex;
  long first = 0, second = 0;
  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0;
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < kShards + 2; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        {
          std::shared_lock lock(mutex);
          if (first != second) torn.fetch_add(1);
        }
        std::this_thread::yield();
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    std::unique_lock lock(mutex);
    ++first;
    std::this_thread::yield();  // a reader let in now would see the two apart
    ++second;
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, 200);
}

}  // namespace
}  // namespace platform
