#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

// A raw HTTP/1.1 client over loopback for tests. Every wait is bounded, so a
// server that never answers fails the test instead of hanging it.
namespace platform::http::testing {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name in any letter case; empty when absent.
  std::string Header(std::string_view name) const;
  // Every header of that name, in order (Set-Cookie may come more than once).
  std::vector<std::string> Headers(std::string_view name) const;
  bool Has(std::string_view name) const;
};

class Client {
 public:
  // `from`: the loopback address to connect from ("127.0.0.7"), so that one
  // process can be many clients to a server that tells them apart by
  // address; empty: the system's choice.
  static Result<Client> Connect(std::uint16_t port, std::chrono::seconds timeout = std::chrono::seconds(20),
                                std::string_view from = {});
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  ~Client();

  Result<> Send(std::string_view bytes);
  // One response. `head`: the answer to a HEAD request; `interim`: return
  // 1xx answers instead of skipping them.
  Result<Response> Read(bool head = false, bool interim = false);
  Result<Response> Roundtrip(std::string_view request, bool head = false);
  // True when the server closes the connection with nothing more to read.
  bool Closed();
  void Close();

 private:
  Client(int fd, std::chrono::seconds timeout) : fd_(fd), timeout_(timeout) {}
  Result<> fill();

  int fd_ = -1;
  std::chrono::seconds timeout_;
  std::string buffer_;
  bool eof_ = false;
};

// A request text with a Host header, and Content-Length when there is a body.
std::string Request(std::string_view method, std::string_view target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    std::string_view body = {});

// One request on a fresh connection.
Result<Response> Fetch(std::uint16_t port, std::string_view method, std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       std::string_view body = {});

}  // namespace platform::http::testing
