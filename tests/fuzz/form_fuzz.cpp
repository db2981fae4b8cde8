// A request body with the content type its first line names: url-encoded and
// multipart decoding never fail badly, and decoding a value that was escaped
// gives it back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/hex.h"
#include "platform/http/form.h"

namespace form = platform::http::form;

namespace {

std::string escape(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    out += '%';
    platform::hex::Append(out, c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view type = input.substr(0, split);
  const std::string_view body =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  constexpr std::string_view kKeys[] = {"", "a", "b"};
  (void)form::ParseBody(type, body, kKeys);
  (void)form::ParseURLEncoded(body);
  (void)form::Unescape(body, true);
  const auto back = form::Unescape(escape(body), true);
  if (!back || *back != body) std::abort();
  return 0;
}
