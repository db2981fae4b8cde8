#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/base/error.h"

namespace platform::http::detail {

struct AppState;

// The network side: event loops, connections, the handler pool. Asio stays in
// server.cpp, Beast's parser in request_reader.cpp.
class Server {
 public:
  explicit Server(std::shared_ptr<const AppState> app);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Result<std::uint16_t> Start(std::string_view address);
  // Blocks until Stop.
  void Wait();
  void Stop();
  // Lets begun requests finish for up to `grace`, then Stop.
  void Drain(std::chrono::nanoseconds grace);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http::detail
