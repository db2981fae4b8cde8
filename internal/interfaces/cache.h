#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// The in-process store of the public pages' render values. Stored values are
// shared by every reader and never modified after Set.
class Cache {
 public:
  // Counts flushes; a page is stored only under the generation its load began in.
  using Generation = std::uint64_t;

  struct Lookup {
    std::shared_ptr<const std::any> value;  // the stored object itself; null on a miss
    bool found = false;
    Generation generation;  // the generation seen by this lookup
  };

  using Value = std::shared_ptr<const std::any>;
  // Makes the value of a key, with a context that ends when nobody waits for it any more.
  // (Not a Result<std::any>: clang cannot compile libstdc++ 12's std::expected of one.)
  using Loader = std::function<platform::Result<Value>(const platform::ContextPtr& ctx)>;

  struct Stats {
    std::uint64_t hits = 0;     // lookups by Get that found their key
    std::uint64_t misses = 0;   // lookups by Get that did not
    std::uint64_t flushes = 0;  // FlushAll calls
  };

  virtual ~Cache() = default;

  // Drops every entry at once.
  virtual void FlushAll() = 0;
  virtual Lookup Get(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing what is there, unless a FlushAll
  // happened after the lookup that saw `loadedIn`: a page loaded before a
  // flush may hold data the flush was meant to drop.
  virtual void Set(std::string key, std::any value, Generation loadedIn) = 0;

  // The value under `key`, or on a miss the one `load` makes, stored as Set
  // would. While a key loads, other requests for it wait for that load, each
  // until its own `ctx` ends, and share its outcome; requests after a flush
  // or a failed load start a load of their own. The load's context is
  // cancelled only when every request waiting for it has gone.
  virtual platform::Result<Value> GetOrLoad(const std::string& key, const platform::ContextPtr& ctx,
                                            const Loader& load) = 0;

  // Get counts lookups; GetOrLoad, which a reader calls after a miss of Get,
  // counts nothing.
  virtual Stats GetStats() const = 0;
};

}  // namespace interfaces
