#pragma once

// A small blocking HTTP/1.1 client for tests, over loopback:
//
//   auto response = testsupport::Fetch(port, {.path = "/tag/go"});
//   EXPECT_EQ(response.status, 200);  EXPECT_EQ(response.Header("Content-Type"), "...");

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequest {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers{};  // Host and Content-Length are added
  std::string body{};
};

struct HttpResponse {
  int status = 0;  // 0 when no response came
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or empty text.
  std::string Header(std::string_view name) const;
  std::vector<std::string> Headers(std::string_view name) const;
};

// Sends one request on a new connection to 127.0.0.1:port and reads the
// answer; a HEAD answer has no body whatever its Content-Length says.
HttpResponse Fetch(int port, const HttpRequest& request,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace testsupport
