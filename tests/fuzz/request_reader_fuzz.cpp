// Raw bytes as one connection's input, framed into requests: fed whole and
// in pieces of the size the first byte gives, the reader must come to the
// same outcome for every request (it must not depend on where a read ends).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/app.h"
#include "platform/http/detail/request_reader.h"
#include "platform/http/detail/state.h"

namespace {

using platform::http::detail::CtxAccess;
using platform::http::detail::RequestReader;

// What each request of the input came to: "status" or "method target body-size keep".
std::vector<std::string> frame(std::string_view input, std::size_t piece) {
  static const platform::http::detail::AppState app{};
  std::vector<std::string> outcomes;
  std::string buffered;
  std::size_t next = 0;
  while (outcomes.size() < 8) {
    std::unique_ptr<platform::http::Ctx> ctx = CtxAccess::Make(app);
    RequestReader reader(*ctx, 4096, 64 * 1024);
    for (;;) {
      const RequestReader::Progress progress = reader.Feed(buffered);
      buffered.erase(0, progress.used);
      if (progress.state == RequestReader::State::refused) {
        outcomes.push_back(std::to_string(progress.status));
        return outcomes;
      }
      if (progress.state == RequestReader::State::done) {
        outcomes.push_back(std::string(CtxAccess::Method(*ctx)) + " " + CtxAccess::Target(*ctx) + " " +
                           std::to_string(CtxAccess::Body(*ctx).size()) +
                           (reader.KeepAlive() ? " keep" : ""));
        if (!reader.KeepAlive()) return outcomes;
        break;
      }
      if (next == input.size()) return outcomes;  // waits for more
      const std::size_t arriving = std::min(piece, input.size() - next);
      buffered.append(input.substr(next, arriving));
      next += arriving;
    }
  }
  return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (frame(input, input.size() + 1) != frame(input, piece)) std::abort();
  return 0;
}
