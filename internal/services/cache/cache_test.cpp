/*
 * These tests drive the cache through its interface, from plain lookups up to loads shared between
 * threads. The first group passes the generation a lookup returned on to Set, and checks what
 * hits, flushes and other threads then see. The CacheLoad group runs GetOrLoad on several threads:
 * Requests gives each one a context, and HeldLoad keeps the load open until a test releases or
 * cancels it. A test therefore waits for the load to start, acts, releases it, and joins the
 * threads before it reads their outcomes.
 */
#include "internal/services/cache/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace services::cache {
namespace {

using Page = std::shared_ptr<const std::vector<int>>;

// All 100 numbers are the same, so a reader that saw parts of two pages would find the first and
// last elements different.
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
  // The handles may count their holders apart, but shared_ptr equality compares the object
  // pointers, and those are the same.
  EXPECT_EQ(cache->Get("all-preview-articles").value, hit.value) << "one object for every reader";
}

TEST(Cache, SetReplacesAndFlushDropsEveryKey) {
  auto cache = Init();
  // A generation belongs to the whole cache, not to a key, so a miss on "x" serves for the other
  // keys. Set leaves it unchanged, which is why one generation does for three stores.
  const auto generation = cache->Get("x").generation;
  cache->Set("articlego", page(1), generation);
  cache->Set("articlego", page(2), generation);
  cache->Set("taggo", page(3), generation);
  EXPECT_EQ((*std::any_cast<Page>(*cache->Get("articlego").value))[0], 2);

  cache->FlushAll();
  for (const char* key : {"articlego", "taggo", "all-preview-articles"})
    EXPECT_FALSE(cache->Get(key).found) << key;
}

TEST(Cache, PageLoadedBeforeAFlushIsNotStoredAfterIt) {
  auto cache = Init();
  const auto lookup = cache->Get("articlego");  // load begins
  cache->FlushAll();                            // an edit lands meanwhile
  // The lookup saw generation 0 and the flush made it 1, so Set finds them unequal and drops the
  // page.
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
      // The generation is fetched again in each round, since the flush below advances it and Set
      // would refuse the old one.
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
        // The any_cast yields a temporary Page that is gone after this statement. The reference
        // stays valid because lookup holds the stored object, even if the writer flushes
        // meanwhile.
        const auto& values = *std::any_cast<Page>(*lookup.value);
        ASSERT_EQ(values.size(), 100u);
        ASSERT_EQ(values.front(), values.back());
      }
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
}

// A thread keeps handles of its own on what it found last: each store and
// flush elsewhere shows in its next lookup, and the handles it got keep
// their objects alive after the cache let go of them.
TEST(Cache, AThreadSeesEveryStoreAndFlushOfAnotherAtItsNextLookup) {
  auto cache = Init();
  cache->Set("k", page(1), cache->Get("k").generation);
  std::barrier step(2);
  const auto first = [&](std::string_view key) -> int {
    const auto lookup = cache->Get(key);
    return lookup.found ? (*std::any_cast<Page>(*lookup.value))[0] : 0;
  };
  // Written by the reader thread alone and read after its join, so it needs no lock.
  std::vector<int> seen;
  interfaces::Cache::Value kept;
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i) {
      seen.push_back(first("k"));
      seen.push_back(first("k"));  // the same again, from what the thread kept
      if (i == 0) kept = cache->Get("k").value;
      // Five rounds have four changes between them. Arriving at the barrier after the last round
      // would wait for a partner that never comes.
      if (i == 4) break;
      step.arrive_and_wait();  // the main thread changes the cache
      step.arrive_and_wait();
    }
  });
  // The first arrival waits until the reader has done its lookups, the second lets it go on. The
  // change thus falls between two rounds and never overlaps a lookup.
  const auto change = [&](const std::function<void()>& what) {
    step.arrive_and_wait();
    what();
    step.arrive_and_wait();
  };
  change([&] { cache->Set("k", page(2), cache->Get("k").generation); });
  change([&] { cache->FlushAll(); });
  change([&] { cache->Set("other", page(9), cache->Get("other").generation); });
  change([&] { cache->Set("k", page(4), cache->Get("k").generation); });
  reader.join();
  // Two lookups a round: page 1, then page 2, then 0 for the miss after the flush. Storing "other"
  // leaves "k" missing, so 0 twice more, then page 4.
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2, 0, 0, 0, 0, 4, 4}));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ((*std::any_cast<Page>(*kept))[0], 1);
}

// A load that waits until the test lets it finish, and counts its runs.
class HeldLoad {
 public:
  // The returned loader points back to this object, which must outlive every load that uses it.
  interfaces::Cache::Loader Loader(platform::Result<int> outcome) {
    return [this, outcome](const platform::ContextPtr& ctx) -> platform::Result<interfaces::Cache::Value> {
      // Registered before the lock is taken: a context cancelled already calls back at once, and
      // the callback locks the same mutex.
      const auto wake = platform::Context::OnCancel(ctx, [this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
      });
      std::unique_lock lock(mutex_);
      ++runs_;
      loadContext_ = ctx;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_ || ctx->Done(); });
      // Cancellation is tested first, so it wins over a release. A wait that runs out after 30
      // seconds goes on as if released.
      if (ctx->Done()) return platform::Fail(platform::ErrCanceled());
      if (!outcome) return platform::Fail(outcome.error());
      return std::make_shared<const std::any>(page(*outcome));
    };
  }
  // Counts loads that have started, not finished, so it returns while the load is still held.
  bool WaitForRuns(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return runs_ >= n; });
  }
  // The release is permanent: a load that starts later does not wait.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  // Null until the first load has started.
  platform::ContextPtr LoadContext() {
    std::lock_guard lock(mutex_);
    return loadContext_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  bool released_ = false;
  platform::ContextPtr loadContext_;
};

// Requests for one key, each on a thread of its own with a context of its own.
struct Requests {
  // The vectors get their full size before a thread starts, so each thread writes to a slot of its
  // own that does not move.
  Requests(interfaces::Cache& cache, interfaces::Cache::Loader loader, int n)
      : load(std::move(loader)), contexts(n), outcomes(n) {
    for (int i = 0; i < n; ++i) {
      contexts[i] = platform::Context::New();
      threads.emplace_back([&, i] { outcomes[i] = cache.GetOrLoad("k", contexts[i], load); });
    }
  }
  // Outcomes may be read only after this, as the threads write them without a lock.
  void Join() {
    for (auto& thread : threads) thread.join();
  }
  const interfaces::Cache::Loader load;
  std::vector<platform::ContextPtr> contexts;
  std::vector<platform::Result<interfaces::Cache::Value>> outcomes;
  std::vector<std::thread> threads;
};

// Waits, bounded, until `condition` holds or the time is up.
bool eventually(const std::function<bool()>& condition) {
  // At most 3000 sleeps of a millisecond, so about three seconds or somewhat more.
  for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

TEST(CacheLoad, ConcurrentMissesShareOneLoad) {
  auto cache = Init();
  HeldLoad held;
  Requests requests(*cache, held.Loader(7), 16);
  ASSERT_TRUE(held.WaitForRuns(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the others join
  held.Release();
  requests.Join();
  // A request too late to join the load finds the stored page instead, so the count is 1 either
  // way.
  EXPECT_EQ(held.Runs(), 1);
  for (const auto& outcome : requests.outcomes) {
    ASSERT_TRUE(outcome) << outcome.error().Text();
    EXPECT_EQ(*outcome, requests.outcomes.front().value()) << "one object for all";
  }
  EXPECT_EQ(cache->Get("k").value, requests.outcomes.front().value());
}

TEST(CacheLoad, AWaiterThatGoesAwayLeavesTheLoadToTheOthers) {
  auto cache = Init();
  HeldLoad held;
  Requests requests(*cache, held.Loader(7), 3);
  ASSERT_TRUE(held.WaitForRuns(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Every request but one leaves, the loading one among them.
  requests.contexts[0]->Cancel();
  requests.contexts[1]->Cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The load runs under the flight's own context. With three requests joined and two gone, one is
  // still wanted, so it is not cancelled.
  EXPECT_FALSE(held.LoadContext()->Done());
  held.Release();
  requests.Join();
  int served = 0;
  for (const auto& outcome : requests.outcomes) {
    if (outcome) {
      ++served;
    } else {
      EXPECT_TRUE(outcome.error().Is(platform::kCanceled)) << outcome.error().Text();
    }
  }
  // The leading request returns the page even when its own context is cancelled. With all three
  // joined, two are served if request 0 or 1 leads, and one if request 2 does.
  EXPECT_GE(served, 1);
  EXPECT_TRUE(requests.outcomes[2]);
  EXPECT_TRUE(cache->Get("k").found);
}

TEST(CacheLoad, TheLoadIsCancelledOnceNobodyWaits) {
  auto cache = Init();
  HeldLoad held;
  Requests requests(*cache, held.Loader(7), 2);
  ASSERT_TRUE(held.WaitForRuns(1));
  ASSERT_TRUE(eventually([&] { return held.LoadContext() != nullptr; }));
  for (auto& ctx : requests.contexts) ctx->Cancel();
  // Polled, because a waiting request gives up on its own thread some time after Cancel returns.
  EXPECT_TRUE(eventually([&] { return held.LoadContext()->Done(); }));
  requests.Join();
  EXPECT_FALSE(cache->Get("k").found);
}

TEST(CacheLoad, AFailedLoadIsForgotten) {
  auto cache = Init();
  HeldLoad failing;
  Requests requests(*cache, failing.Loader(platform::Fail("database down")), 4);
  ASSERT_TRUE(failing.WaitForRuns(1));
  // The others must join before the release: a failure is not stored, so a latecomer would start a
  // second run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  failing.Release();
  requests.Join();
  EXPECT_EQ(failing.Runs(), 1);
  for (const auto& outcome : requests.outcomes) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().Text(), "database down");
  }
  // The next request loads again.
  HeldLoad working;
  // Released beforehand, since the load runs on this very thread and nobody else could let it go.
  working.Release();
  auto later = cache->GetOrLoad("k", platform::Context::New(), working.Loader(8));
  ASSERT_TRUE(later) << later.error().Text();
  EXPECT_EQ((*std::any_cast<Page>(**later))[0], 8);
}

TEST(CacheLoad, ALoadBegunBeforeAFlushIsNeitherStoredNorJoined) {
  auto cache = Init();
  HeldLoad before;
  Requests early(*cache, before.Loader(1), 1);
  ASSERT_TRUE(before.WaitForRuns(1));
  cache->FlushAll();
  HeldLoad after;
  after.Release();
  // The flush emptied the table of flights, so this request leads a new one under the new
  // generation instead of waiting for the held load.
  auto late = cache->GetOrLoad("k", platform::Context::New(), after.Loader(2));
  ASSERT_TRUE(late) << late.error().Text();
  EXPECT_EQ(after.Runs(), 1) << "a request after the flush loads anew";
  before.Release();
  early.Join();
  ASSERT_TRUE(early.outcomes[0]);
  EXPECT_EQ((*std::any_cast<Page>(**early.outcomes[0]))[0], 1) << "its own waiters still get it";
  // The early load ended last, but its generation 0 no longer matched 1, so it did not overwrite
  // page 2.
  EXPECT_EQ((*std::any_cast<Page>(*cache->Get("k").value))[0], 2);
}

}  // namespace
}  // namespace services::cache
