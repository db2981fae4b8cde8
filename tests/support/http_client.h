#pragma once

// One request on a fresh loopback connection, for tests of the assembled
// server:
//
//   auto response = testsupport::Fetch(port, {.path = "/tag/go"});
//   EXPECT_EQ(response.status, 200);  EXPECT_EQ(response.Header("Content-Type"), "...");

#include <string>
#include <utility>
#include <vector>

#include "platform/http/test/client.h"

namespace testsupport {

struct HttpRequest {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers{};  // Host and Content-Length are added
  std::string body{};
};

// The answer, or one with status 0 when none came.
using HttpResponse = platform::http::testing::Response;

HttpResponse Fetch(int port, const HttpRequest& request);

}  // namespace testsupport
