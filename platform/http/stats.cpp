/*
 * Counts each answered request in the shard that ThreadShard picks, under that shard's lock. Write
 * first folds all shards through merged into one ordered map and formats from that private copy,
 * so no shard lock is held while output is produced. merged locks the shards one after another, so
 * under traffic the result is not a snapshot of a single instant.
 */
#include "platform/http/stats.h"

#include <algorithm>

#include "platform/base/counter.h"

namespace platform::http {

namespace {

constexpr std::string_view kNoRoute = "none";

// A linear search; a new status goes to the end. From {200: 3}, adding (200, 2) gives {200: 5},
// and (404, 1) then appends a second pair.
void addStatus(std::vector<std::pair<int, std::uint64_t>>& statuses, int status, std::uint64_t count) {
  const auto found = std::ranges::find(statuses, status, &std::pair<int, std::uint64_t>::first);
  if (found != statuses.end()) {
    found->second += count;
  } else {
    statuses.emplace_back(status, count);
  }
}

}  // namespace

void RequestStats::Observe(const Exchange& exchange) {
  std::string_view route = exchange.ctx.Route();
  if (route.empty()) route = kNoRoute;
  const double seconds = std::chrono::duration<double>(exchange.elapsed).count();
  Shard& shard = shards_[ThreadShard()];
  std::lock_guard lock(shard.mutex);
  auto found = shard.routes.find(route);
  // A std::string key is built only when this shard first sees the route; the lookup above takes
  // the view as it is.
  if (found == shard.routes.end()) found = shard.routes.emplace(std::string(route), Route{}).first;
  addStatus(found->second.statuses, exchange.ctx.StatusCode(), 1);
  found->second.latency.Observe(prometheus::kLatencyBuckets, seconds);
}

std::map<std::string, RequestStats::Route, std::less<>> RequestStats::merged() const {
  std::map<std::string, Route, std::less<>> all;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [name, route] : shard.routes) {
      // Shards that saw the same route meet here under one key, and their counts add up.
      Route& sum = all[name];
      for (const auto& [status, count] : route.statuses) addStatus(sum.statuses, status, count);
      sum.latency.Add(route.latency);
    }
  }
  return all;
}

void RequestStats::Write(prometheus::Writer& out) const {
  const auto all = merged();
  out.Family("http_requests_total", "counter", "Answered HTTP requests by route and status.");
  for (const auto& [name, route] : all) {
    auto statuses = route.statuses;
    // Statuses are unique within a route, so the count never decides the order.
    std::ranges::sort(statuses);
    for (const auto& [status, count] : statuses) {
      out.Sample("http_requests_total", {{"route", name}, {"status", std::to_string(status)}}, count);
    }
  }
  out.Family("http_request_duration_seconds", "histogram",
             "Time from a request's first byte to its answer's last, by route.");
  for (const auto& [name, route] : all) {
    route.latency.Write(out, "http_request_duration_seconds", prometheus::kLatencyBuckets, "route", name);
  }
}

}  // namespace platform::http
