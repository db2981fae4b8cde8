#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::sql {

// Takes PostgreSQL notifications (LISTEN/NOTIFY) of one channel on a
// connection of its own, outside every pool, from a thread of its own that
// waits on the connection's socket. A lost connection is opened again, after
// waits that double from `minBackoff` up to `maxBackoff`, and listens again.
class Listener {
 public:
  struct Config {
    std::string connString;  // libpq's keyword/value or URI form
    std::string channel;
    std::string applicationName;  // how the server names the session (pg_stat_activity)
    // Each notification's payload, on the listener's thread.
    std::function<void(std::string_view payload)> onNotify;
    // Once listening holds again after the connection was lost: what came
    // meanwhile was missed. On the listener's thread.
    std::function<void()> onReconnect;
    // Where losing and regaining the connection is told.
    std::function<void(std::string_view)> log;
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds minBackoff{100};
    std::chrono::milliseconds maxBackoff{5'000};
  };

  // Connects and listens before it returns; the error is libpq's or the
  // server's text.
  static Result<std::unique_ptr<Listener>> Start(Config config);
  // Closes the connection and ends the thread.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  struct State;

 private:
  explicit Listener(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace platform::sql
