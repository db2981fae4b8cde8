#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/app.h"

// A log of every answered request, one line each, written by a thread of its
// own so that no loop waits for the disk.
namespace platform::http::accesslog {

struct Options {
  // Lines that may wait for the writer, shared out evenly among the shards
  // that threads queue into; further ones are counted and dropped.
  std::size_t capacity = 65536;
  // The writer gathers lines this long between writes, so that a busy
  // server wakes it once per span rather than once per line.
  std::chrono::milliseconds gather{5};
  // Where dropped lines and write failures are told, at most once per `quiet`.
  std::function<void(std::string_view)> log{};
  std::chrono::seconds quiet{10};
};

// Appends the line of `exchange` to `out`: the combined log format, then the
// response time in seconds (client, identity, user, local time, request
// line, status, body bytes, Referer, User-Agent, time):
//   203.0.113.7 - - [21/Dec/2026:18:35:55 +0000] "GET / HTTP/1.1" 200 5120 "-" "curl/7.88.1" 0.000153
// Quoted fields escape '"', '\' and bytes outside printable ASCII as \xHH.
void AppendLine(std::string& out, const Exchange& exchange);

class Log {
 public:
  // Appends to the file at `path`, made (mode 0640) when missing; "-" is
  // standard output. A file moved away, as log rotation does, is opened
  // anew at `path` within a second or two.
  static Result<std::shared_ptr<Log>> Open(const std::string& path, Options options = {});
  // Writes every waiting line, then ends the writer.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Queues the line of `exchange`; never waits for the writer.
  void Observe(const Exchange& exchange);
  // Lines dropped so far because the queue was full.
  std::uint64_t Dropped() const;

  struct State;

 private:
  explicit Log(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace platform::http::accesslog
