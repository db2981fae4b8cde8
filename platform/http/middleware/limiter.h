#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/ctx.h"

// A fixed-window request limit per client.
namespace platform::http::limiter {

struct Config {
  int max = 5;                             // requests per window
  std::chrono::seconds expiration{60};     // window length
  std::function<std::string(Ctx&)> key{};  // default: the peer IP
  std::function<std::int64_t()> now{};     // Unix seconds; default: the system clock
};

// The first request of a key opens a window and counts 1; the first request
// at or after the window's end opens a new one. Past `max` a request is
// answered 429 with Retry-After and "Too Many Requests" (and still counts);
// otherwise, after the next handlers ran, X-RateLimit-Limit, -Remaining and
// -Reset are set. Ended windows are dropped.
Handler New(Config config);

}  // namespace platform::http::limiter
