#include "internal/services/cache/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace services::cache {
namespace {

using Page = std::shared_ptr<const std::vector<int>>;

Page page(int n) { return std::make_shared<const std::vector<int>>(100, n); }

TEST(Cache, MissThenHitReturnsTheStoredObjectItself) {
  auto cache = Init();
  auto miss = cache->Get("all-preview-articles");
  EXPECT_FALSE(miss.found);
  EXPECT_EQ(miss.value, nullptr);

  const Page stored = page(1);
  cache->Set("all-preview-articles", stored, miss.generation);
  auto hit = cache->Get("all-preview-articles");
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(std::any_cast<Page>(*hit.value), stored) << "shared, not copied";
  EXPECT_EQ(cache->Get("all-preview-articles").value, hit.value) << "one object for every reader";
}

TEST(Cache, SetReplacesAndFlushDropsEveryKey) {
  auto cache = Init();
  const auto generation = cache->Get("x").generation;
  cache->Set("articlego", page(1), generation);
  cache->Set("articlego", page(2), generation);
  cache->Set("taggo", page(3), generation);
  EXPECT_EQ((*std::any_cast<Page>(*cache->Get("articlego").value))[0], 2);

  cache->FlushAll();
  for (const char* key : {"articlego", "taggo", "all-preview-articles"}) EXPECT_FALSE(cache->Get(key).found) << key;
}

TEST(Cache, PageLoadedBeforeAFlushIsNotStoredAfterIt) {
  auto cache = Init();
  const auto lookup = cache->Get("articlego");  // load begins
  cache->FlushAll();                             // an edit lands meanwhile
  cache->Set("articlego", page(1), lookup.generation);
  EXPECT_FALSE(cache->Get("articlego").found);

  const auto fresh = cache->Get("articlego");
  cache->Set("articlego", page(2), fresh.generation);
  EXPECT_TRUE(cache->Get("articlego").found);
}

TEST(Cache, ReadersSeeWholeValuesWhileFlushing) {
  auto cache = Init();
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      cache->Set("k", page(i), cache->Get("k").generation);
      cache->FlushAll();
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const auto lookup = cache->Get("k");
        if (!lookup.found) continue;
        const auto& values = *std::any_cast<Page>(*lookup.value);
        ASSERT_EQ(values.size(), 100u);
        ASSERT_EQ(values.front(), values.back());
      }
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
}

}  // namespace
}  // namespace services::cache
