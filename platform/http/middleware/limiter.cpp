/*
 * Counts requests per key in fixed windows and refuses those over the limit. The handler updates
 * the key's window under a mutex, copies out its count and remaining seconds, and works from those
 * copies after unlocking. Copies of the handler share one set of counters.
 */
#include "platform/http/middleware/limiter.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform::http::limiter {

namespace {

struct Window {
  std::int64_t end = 0;
  std::int64_t hits = 0;
};

struct Counters {
  std::mutex mutex;
  std::unordered_map<std::string, Window> windows;
  std::int64_t nextSweep = 0;
};

}  // namespace

Handler New(Config config) {
  if (!config.key) config.key = [](Ctx& c) { return std::string(c.IP()); };
  if (!config.now) {
    config.now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  // A length of zero would end each window at once, and no count would get past 1.
  const std::int64_t length = std::max<std::int64_t>(1, config.expiration.count());
  auto counters = std::make_shared<Counters>();

  return [config = std::move(config), length, counters](Ctx& c) -> Result<> {
    const std::string key = config.key(c);
    const std::int64_t now = config.now();
    std::int64_t hits = 0;
    std::int64_t resetIn = 0;
    {
      std::lock_guard lock(counters->mutex);
      // Sweeping once per window length spares the other requests a walk over the whole table.
      if (now >= counters->nextSweep) {
        std::erase_if(counters->windows, [&](const auto& entry) { return entry.second.end <= now; });
        counters->nextSweep = now + length;
      }
      Window& window = counters->windows[key];
      // A key just inserted has end 0, so it starts afresh like an ended window. With length 60, a
      // window opened at 1000 ends at 1060, and a request at 1060 opens the next.
      if (window.end <= now) window = Window{now + length, 0};
      hits = ++window.hits;
      resetIn = window.end - now;
    }
    // With max 5 the fifth request passes with 0 remaining and the sixth gets 429.
    if (hits > config.max) {
      c.Set("Retry-After", std::to_string(resetIn));
      return c.SendStatus(429);
    }
    Result<> result = c.Next();
    c.Set("X-RateLimit-Limit", std::to_string(config.max));
    c.Set("X-RateLimit-Remaining", std::to_string(config.max - hits));
    c.Set("X-RateLimit-Reset", std::to_string(resetIn));
    return result;
  };
}

}  // namespace platform::http::limiter
