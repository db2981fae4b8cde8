#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/counter.h"
#include "platform/http/app.h"
#include "platform/prometheus/prometheus.h"

namespace platform::http {

// Answered requests counted by route (Ctx::Route, "none" when no route
// matched) and status, with their latencies by route: an observer for
// Config::observers. Safe for many threads; each counts into a shard of its
// own, so loops do not contend.
class RequestStats {
 public:
  void Observe(const Exchange& exchange);
  // http_requests_total{route,status} and the histogram
  // http_request_duration_seconds{route}.
  void Write(prometheus::Writer& out) const;

 private:
  struct Route {
    std::vector<std::pair<int, std::uint64_t>> statuses;
    prometheus::Histogram<prometheus::kLatencyBuckets.size()> latency;
  };
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::map<std::string, Route, std::less<>> routes;
  };

  std::map<std::string, Route, std::less<>> merged() const;

  std::array<Shard, kShards> shards_;
};

}  // namespace platform::http
