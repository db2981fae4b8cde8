/*
 * Keeps values in memory by key and lets simultaneous requests for a missing key share one load.
 * GetOrLoad returns a stored value or finds the key's Flight: the request that creates it runs the
 * loader in lead, and the others wait in follow. A generation number, raised by each flush, keeps
 * values loaded before a flush from being stored after it. Where both locks are needed, the
 * cache's mutex_ is taken before the flight's mutex.
 */
#include "internal/services/cache/cache.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/base/blocking.h"
#include "platform/base/counter.h"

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

class memoryCache final : public interfaces::Cache {
 public:
  void FlushAll() override {
    std::unique_lock lock(mutex_);
    data_ = {};
    // Loads begun before the flush finish for those waiting on them, and store nothing.
    flights_ = {};
    ++generation_;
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
    // A value looked up in generation 5 and set after a flush made it 6 is dropped silently,
    // because it may show content from before the change.
    if (loadedIn != generation_) return;
    data_.insert_or_assign(std::move(key), std::make_shared<const std::any>(std::move(value)));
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
  Lookup find(std::string_view key) const {
    std::shared_lock lock(mutex_);
    const auto it = data_.find(key);
    if (it == data_.end()) return Lookup{{}, false, generation_};
    return Lookup{it->second, true, generation_};
  }

  platform::Result<Value> lead(const std::string& key, Flight& flight, Generation generation,
                               const platform::ContextPtr& ctx, const Loader& load) {
    platform::Result<Value> outcome;
    {
      // Lives only until the block ends: a cancellation during the load counts as leaving, one
      // after it does not.
      const auto gone = platform::Context::OnCancel(ctx, [&flight] { leave(flight); });
      platform::Result<std::any> made = load(flight.ctx);
      if (made) {
        outcome = std::make_shared<const std::any>(std::move(*made));
      } else {
        outcome = platform::Fail(std::move(made.error()));
      }
    }
    {
      std::unique_lock lock(mutex_);
      // Storing the value and removing the flight happen under one lock, so a new request finds
      // one or the other and does not start a second load in between.
      if (outcome && generation == generation_) data_.insert_or_assign(key, *outcome);
      // After a flush the key may already belong to a newer flight, which must stay.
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

  // Guards data_, flights_ and generation_; readers share it.
  mutable std::shared_mutex mutex_;
  std::map<std::string, Value, std::less<>> data_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
  Generation generation_ = 0;
  mutable platform::Counter hits_, misses_;
  platform::Counter flushes_;
};

}  // namespace

std::unique_ptr<interfaces::Cache> Init() { return std::make_unique<memoryCache>(); }

}  // namespace services::cache
