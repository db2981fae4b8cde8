/*
 * Copies parsed entries into typed fields through the targets' pointers. Each target looks up its
 * own entry, so entries that no target names are ignored. A bad integer is noted and the loop goes
 * on, so good values are stored even when the call ends in an error.
 */
#include "platform/dotenv/decode.h"

#include <algorithm>

#include "platform/base/strconv.h"
#include "platform/base/text.h"

namespace platform::dotenv {

const ErrorKind kUndecodable{"dotenv: undecodable"};

Result<void> Decode(const Entries& entries, std::span<const Target> targets) {
  std::vector<std::string> failures;
  for (const Target& target : targets) {
    // Searching from the back makes the last of several matching entries win.
    const auto found = std::ranges::find_if(entries.rbegin(), entries.rend(), [&](const Entry& entry) {
      return EqualFold(entry.key, target.key);
    });
    if (found == entries.rend()) continue;
    const std::string& value = found->value;

    if (auto* text = std::get_if<std::string*>(&target.destination)) {
      **text = value;
      continue;
    }
    auto* number = std::get<std::int64_t*>(target.destination);
    const std::expected<std::int64_t, strconv::NumError> parsed =
        value.empty() ? 0 : strconv::ParseInt(value);
    if (parsed) {
      *number = *parsed;
    } else {
      failures.push_back("* cannot parse '" + std::string(target.key) + "' as int: parsing " +
                         strconv::Quote(value) + ": " + std::string(strconv::Describe(parsed.error())));
    }
  }
  if (failures.empty()) return {};

  // Sorting makes the report independent of the order of the targets.
  std::ranges::sort(failures);
  std::string text = std::to_string(failures.size()) + " error(s) decoding:\n";
  for (const std::string& failure : failures) text += "\n" + failure;  // the first one leaves a blank line
  return Fail(Error(kUndecodable, std::move(text)));
}

}  // namespace platform::dotenv
