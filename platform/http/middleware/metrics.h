#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/ctx.h"

// A live page of process and system statistics, sampled from /proc every
// `refresh` on a thread of its own from New on. A sample that cannot be taken
// (with no descriptor left, say) leaves the last figures.
namespace platform::http::metrics {

struct Stats {
  double pidCPU = 0;          // the process's CPU percentage divided by 10
  std::uint64_t pidRAM = 0;   // resident memory, bytes
  std::int64_t pidConns = 0;  // TCP connections of the process
  double osCPU = 0;           // system CPU percentage
  std::uint64_t osRAM = 0;    // used memory, bytes
  std::uint64_t totalRAM = 0;
  double loadAvg = 0;        // one-minute load average
  std::int64_t osConns = 0;  // TCP connections of the system
};

// Samples the statistics every `refresh` on a thread of its own, from
// construction until destruction.
class Sampler {
 public:
  explicit Sampler(std::chrono::seconds refresh);
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  Stats Latest() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

struct Config {
  std::string title = "Metrics";
  std::chrono::seconds refresh{3};
  // Shared with other readers of the figures; null: one of the page's own.
  std::shared_ptr<Sampler> sampler{};
};

// GET with "Accept: application/json" gets the statistics as JSON; any other
// GET the HTML dashboard, which polls the same path every `refresh`. Other
// methods, HEAD included, are errors with code 405.
Handler New(Config config = {});

// {"pid":{"cpu":..,"ram":..,"conns":..},"os":{"cpu":..,"ram":..,"total_ram":..,"load_avg":..,"conns":..}}
std::string ToJSON(const Stats& stats);

}  // namespace platform::http::metrics
