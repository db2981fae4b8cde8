/*
 * Holds bodies in a list ordered by use, with an index of iterators into it; both change under one
 * lock, so no index entry outlives its list node.
 */
#include "platform/http/body_cache.h"

namespace platform::http {

namespace {

std::size_t held(const Body& body) {
  return body.Bytes(Coding::identity).size() + body.Bytes(Coding::gzip).size() +
         body.Bytes(Coding::br).size();
}

}  // namespace

BodyPtr BodyCache::Get(std::string_view key) {
  const std::lock_guard lock(mu_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // Splicing relinks the node without invalidating the iterator in index_.
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->body;
}

void BodyCache::Put(std::string key, BodyPtr body) {
  const std::size_t bytes = held(*body);
  if (bytes > maxBytes_) return;
  const std::lock_guard lock(mu_);
  if (const auto found = index_.find(key); found != index_.end()) {
    bytes_ -= found->second->bytes;
    recent_.erase(found->second);
    index_.erase(found);
  }
  // With a budget of 100 and 90 held, a body of 30 drops old ones until 70 or less remain.
  while (!recent_.empty() && bytes_ + bytes > maxBytes_) {
    bytes_ -= recent_.back().bytes;
    index_.erase(recent_.back().key);
    recent_.pop_back();
  }
  recent_.push_front({key, std::move(body), bytes});
  index_.emplace(std::move(key), recent_.begin());
  bytes_ += bytes;
}

std::size_t BodyCache::Bytes() const {
  const std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace platform::http
