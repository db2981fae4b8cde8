#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

  virtual ~Cache() = default;

  // Drops every entry at once.
  virtual void FlushAll() = 0;
  virtual Lookup Get(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing what is there, unless a FlushAll
  // happened after the lookup that saw `loadedIn`: a page loaded before a
  // flush may hold data the flush was meant to drop.
  virtual void Set(std::string key, std::any value, Generation loadedIn) = 0;
};

}  // namespace interfaces
