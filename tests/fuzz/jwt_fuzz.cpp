// A compact token: checking it never fails badly, and a token checks only
// under the key it was signed with.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/jwt/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kKey = "a-fuzzing-key-of-32-bytes-or-more";
  constexpr std::int64_t kNow = 1700000000;
  // Nobody signed the fuzzer's bytes with this key; only the seed token was, under another.
  if (platform::jwt::VerifyHS256(token, kKey, kNow)) std::abort();
  auto other = platform::jwt::VerifyHS256(token, "seed-key", kNow);
  (void)other;
  return 0;
}
