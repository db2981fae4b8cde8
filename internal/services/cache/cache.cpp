#include "internal/services/cache/cache.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/base/blocking.h"
#include "platform/base/counter.h"
#include "platform/base/sharded_mutex.h"

namespace services::cache {

namespace {

// One load of a key, and the requests that wait for it.
struct Flight {
  // Guards done, outcome and wanted.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  platform::Result<interfaces::Cache::Value> outcome = interfaces::Cache::Value();
  int wanted = 1;  // requests still waiting for the outcome, the loading one included
  // The load's own context, apart from that of the request that started it, so one request's
  // cancellation does not end the load for the rest.
  const platform::ContextPtr ctx = platform::Context::New();
};

// A request gives up its wait; the last to go cancels the load.
void leave(Flight& flight) {
  bool last = false;
  {
    std::lock_guard lock(flight.mutex);
    // With three requests wanting the result, the first two to leave bring the count to 1 and the
    // load goes on; the third brings it to 0 and cancels, unless the load is already done.
    last = --flight.wanted == 0 && !flight.done;
  }
  // Cancelled after the lock is released, so callbacks that run now do not meet a held mutex.
  if (last) flight.ctx->Cancel();
}

// Stamps of what a cache holds, changed by every store and flush; unique
// across caches, so that one seen never comes back, not even from a cache
// made later at the same address.
std::uint64_t newStamp() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A handle on `shared` with a count of holders of its own: copied and
// dropped by one thread, it keeps that count in the thread's cache line,
// while every thread that copies `shared` itself writes the same line.
interfaces::Cache::Value ownHandle(const interfaces::Cache::Value& shared) {
  auto holder = std::make_shared<const interfaces::Cache::Value>(shared);
  return interfaces::Cache::Value(holder, shared.get());
}

// The entries a thread found last, with handles of its own, while the cache
// they came from holds what it held then (the same stamp). A popular page is
// read by every event loop at once; this keeps them from all writing its
// count of holders on every request.
struct Recent {
  struct Entry {
    std::string key;
    interfaces::Cache::Lookup lookup{{}, false, 0};  // found: the entry is in use
  };

  // What was kept of `key` while the cache's stamp is `stamp`; null when
  // nothing is. A new stamp drops every entry kept under the old one.
  const interfaces::Cache::Lookup* Find(std::uint64_t now, std::string_view key) {
    if (now != stamp) {
      entries = {};
      stamp = now;
      return nullptr;
    }
    for (const Entry& entry : entries) {
      if (entry.lookup.found && entry.key == key) return &entry.lookup;
    }
    return nullptr;
  }

  void Keep(std::string_view key, const interfaces::Cache::Lookup& lookup) {
    Entry& entry = entries[next];
    next = (next + 1) % entries.size();
    entry.key.assign(key);
    entry.lookup = lookup;
  }

  std::uint64_t stamp = 0;
  std::array<Entry, 4> entries;
  std::size_t next = 0;  // the entry replaced next
};

thread_local Recent tRecent;

class memoryCache final : public interfaces::Cache {
 public:
  void FlushAll() override {
    std::unique_lock lock(mutex_);
    data_ = {};
    // Loads begun before the flush finish for those waiting on them, and store nothing.
    flights_ = {};
    ++generation_;
    changed();
    flushes_.Add();
  }

  Lookup Get(std::string_view key) const override {
    Lookup lookup = find(key);
    (lookup.found ? hits_ : misses_).Add();
    return lookup;
  }

  Stats GetStats() const override {
    return Stats{.hits = hits_.Value(), .misses = misses_.Value(), .flushes = flushes_.Value()};
  }

  void Set(std::string key, std::any value, Generation loadedIn) override {
    std::unique_lock lock(mutex_);
    if (loadedIn != generation_) return;
    data_.insert_or_assign(std::move(key), std::make_shared<const std::any>(std::move(value)));
    changed();
  }

  platform::Result<Value> GetOrLoad(const std::string& key, const platform::ContextPtr& ctx,
                                    const Loader& load) override {
    // The usual case needs only the shared lock. It goes through find, so the hit and miss
    // counters reflect Get alone.
    if (Lookup hit = find(key); hit.found) return std::move(hit.value);
    // This pointer keeps the Flight alive while lead or follow uses it by reference, even after it
    // has been dropped from flights_.
    std::shared_ptr<Flight> flight;
    bool leads = false;
    Generation generation = 0;
    {
      std::unique_lock lock(mutex_);
      // Looked up again under the exclusive lock, since another load may have stored the key
      // between the two locks.
      if (const auto it = data_.find(key); it != data_.end()) return it->second;
      // Indexing adds a null pointer for an absent key, and that null is what makes this request
      // the leader.
      std::shared_ptr<Flight>& slot = flights_[key];
      if (slot) {
        std::lock_guard joined(slot->mutex);
        ++slot->wanted;
      } else {
        slot = std::make_shared<Flight>();
        leads = true;
      }
      flight = slot;
      // Read under the same lock that registers the flight, so any later flush shows up as a
      // different number in lead.
      generation = generation_;
    }
    return leads ? lead(key, *flight, generation, ctx, load) : follow(*flight, ctx);
  }

 private:
  // After a store or a flush, under the exclusive lock: every thread's kept
  // entries go stale.
  void changed() { stamp_.store(newStamp(), std::memory_order_release); }

  Lookup find(std::string_view key) const {
    // Read before the entry: a store after it makes the kept entry stale.
    const std::uint64_t stamp = stamp_.load(std::memory_order_acquire);
    if (const Lookup* kept = tRecent.Find(stamp, key)) return *kept;
    Lookup lookup = findShared(key);
    if (lookup.found) {
      lookup.value = ownHandle(lookup.value);
      tRecent.Keep(key, lookup);
    }
    return lookup;
  }

  Lookup findShared(std::string_view key) const {
    std::shared_lock lock(mutex_);
    const auto it = data_.find(key);
    if (it == data_.end()) return Lookup{{}, false, generation_};
    return Lookup{it->second, true, generation_};
  }

  platform::Result<Value> lead(const std::string& key, Flight& flight, Generation generation,
                               const platform::ContextPtr& ctx, const Loader& load) {
    platform::Result<Value> outcome;
    {
      const auto gone = platform::Context::OnCancel(ctx, [&flight] { leave(flight); });
      outcome = load(flight.ctx);
    }
    {
      std::unique_lock lock(mutex_);
      if (outcome && generation == generation_) {
        data_.insert_or_assign(key, *outcome);
        changed();
      }
      if (const auto it = flights_.find(key); it != flights_.end() && it->second.get() == &flight) {
        flights_.erase(it);
      }
    }
    {
      std::lock_guard lock(flight.mutex);
      flight.done = true;
      flight.outcome = outcome;
    }
    flight.finished.notify_all();
    return outcome;
  }

  static platform::Result<Value> follow(Flight& flight, const platform::ContextPtr& ctx) {
    // When waiting is not permitted, the request gives its place back and fails as busy.
    if (!platform::AboutToBlock()) {
      leave(flight);
      return platform::Fail(platform::ErrBusy());
    }
    {
      // Registered before the lock: a context cancelled already calls back at once.
      const auto wake = platform::Context::OnCancel(ctx, [&flight] {
        // Taking the lock keeps the notification from falling between a waiter's check of the
        // condition and its sleep, where it would be lost.
        std::lock_guard lock(flight.mutex);
        flight.finished.notify_all();
      });
      std::unique_lock lock(flight.mutex);
      flight.finished.wait(lock, [&] { return flight.done || ctx->Done(); });
      // A finished load wins over a cancellation that arrives at the same time.
      if (flight.done) return flight.outcome;
    }
    // Called after the block has released flight.mutex, because leave locks it again.
    leave(flight);
    return platform::Fail(platform::ErrCanceled());
  }

  mutable platform::ShardedSharedMutex mutex_;
  std::map<std::string, Value, std::less<>> data_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
  Generation generation_ = 0;
  std::atomic<std::uint64_t> stamp_ = newStamp();
  mutable platform::Counter hits_, misses_;
  platform::Counter flushes_;
};

}  // namespace

std::unique_ptr<interfaces::Cache> Init() { return std::make_unique<memoryCache>(); }

}  // namespace services::cache
