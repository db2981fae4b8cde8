// A .env text: parsing never fails badly, and every integer that decodes
// decodes again to itself from its decimal form.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dotenv/decode.h"
#include "platform/dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed lookup in place of the process environment makes a run depend on the input alone. Only
  // HOME has a value.
  const auto environment = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return std::string("/home/blog");
    return std::nullopt;
  };
  auto entries = platform::dotenv::Parse(text, environment);
  if (!entries) return 0;
  platform::dotenv::Override(*entries, environment);
  for (const platform::dotenv::Entry& entry : *entries) {
    std::int64_t number = 0;
    const platform::dotenv::Target target{entry.key, &number};
    // Each entry is decoded in a list of its own, so one that is no integer is skipped without
    // hiding the others.
    const platform::dotenv::Entries one{entry};
    if (!platform::dotenv::Decode(one, {&target, 1})) continue;
    std::int64_t again = 0;
    const platform::dotenv::Target second{entry.key, &again};
    const platform::dotenv::Entries decimal{{entry.key, std::to_string(number)}};
    // If the first decoding gave -5, the text "-5" must decode and give -5 again. Either failure
    // aborts, which the fuzzer reports as a crash.
    if (!platform::dotenv::Decode(decimal, {&second, 1}) || again != number) std::abort();
  }
  return 0;
}
