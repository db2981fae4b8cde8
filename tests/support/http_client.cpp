/*
 * Forwards a test's request to the platform's HTTP test client and turns a failed exchange into a
 * default response.
 */
#include "tests/support/http_client.h"

namespace testsupport {

HttpResponse Fetch(int port, const HttpRequest& request) {
  auto response = platform::http::testing::Fetch(static_cast<std::uint16_t>(port), request.method,
                                                 request.path, request.headers, request.body);
  return response ? std::move(*response) : HttpResponse{};
}

}  // namespace testsupport
