#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/app.h"
#include "platform/http/ctx.h"
#include "platform/http/test/client.h"

// The framework's tests serve over loopback with these.
namespace platform::http::testing {

// No startup message, and `ioThreads` event loops.
inline Config QuietConfig(unsigned ioThreads = 2) {
  Config config;
  config.disableStartupMessage = true;
  config.ioThreads = ioThreads;
  return config;
}

// Starts `app` on a free loopback port; 0, failing the test, when it cannot.
inline std::uint16_t Start(App& app) {
  Result<std::uint16_t> port = app.Start("127.0.0.1:0");
  EXPECT_TRUE(port) << port.error().Text();
  return port.value_or(0);
}

// A handler that answers `body` as text.
inline Handler Text(std::string body) {
  return [body = std::move(body)](Ctx& c) { return c.SendString(body); };
}

// One request on a fresh connection; an empty response, failing the test,
// when there is no answer.
inline Response MustFetch(std::uint16_t port, std::string_view method, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          std::string_view body = {}) {
  Result<Response> response = Fetch(port, method, target, headers, body);
  EXPECT_TRUE(response) << response.error().Text();
  return response.value_or(Response{});
}

// A fixture whose SetUp builds app_ and serves it with serve(); fetch asks it.
class AppTest : public ::testing::Test {
 protected:
  void TearDown() override { app_.reset(); }

  void serve() {
    port_ = Start(*app_);
    ASSERT_NE(port_, 0);
  }

  Response fetch(std::string_view method, std::string_view target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                 std::string_view body = {}) const {
    return MustFetch(port_, method, target, headers, body);
  }

  std::unique_ptr<App> app_;
  std::uint16_t port_ = 0;
};

}  // namespace platform::http::testing
