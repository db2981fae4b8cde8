#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/http/body.h"

namespace platform::http {

// Shared bodies by key, at most `maxBytes` of them (every coding a body
// keeps counted), the least recently used dropped first. Safe for many
// threads: one mutex, held for a lookup and a move in a list.
class BodyCache {
 public:
  explicit BodyCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // The body under `key`, now the most recently used; null when none is.
  BodyPtr Get(std::string_view key);
  // Keeps `body` under `key` unless it alone is larger than the budget.
  void Put(std::string key, BodyPtr body);
  // Bytes held now.
  std::size_t Bytes() const;

 private:
  struct entry {
    std::string key;
    BodyPtr body;
    std::size_t bytes;
  };
  struct hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  const std::size_t maxBytes_;
  mutable std::mutex mu_;
  std::list<entry> recent_;  // the most recently used first
  std::unordered_map<std::string, std::list<entry>::iterator, hash, std::equal_to<>> index_;
  std::size_t bytes_ = 0;
};

}  // namespace platform::http
