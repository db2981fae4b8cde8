#pragma once

#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/record.h"
#include "platform/dotenv/dotenv.h"

namespace platform::dotenv {

// The kind of Decode's error: a report of one failure a line, each value
// in it quoted.
extern const ErrorKind kUndecodable;

// One field to fill: the key that fills it and where its value goes.
struct Target {
  std::string_view key;
  std::variant<std::string*, std::int64_t*> destination;
};

// Fills each target from the last entry whose key equals the target's key
// without regard to letter case; targets without an entry keep their value.
// Texts are taken unchanged; integers read like strconv::ParseInt, empty text
// as 0. Every failure is reported in one error:
//   "2 error(s) decoding:\n\n* cannot parse 'A' as int: ...\n* cannot parse 'B' ..."
// with the lines sorted.
Result<void> Decode(const Entries& entries, std::span<const Target> targets);

// Decode into the text and integer fields of `record` whose field table gives a key.
template <record::Described R>
Result<void> Decode(const Entries& entries, R& record) {
  std::vector<Target> targets;
  for (const auto& field : R::Fields()) {
    if (field.key.empty()) continue;
    std::visit(
        [&](auto member) {
          using Type = std::remove_reference_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<Type, std::string> || std::is_same_v<Type, std::int64_t>) {
            targets.push_back({field.key, &(record.*member)});
          } else {
            assert(false && "only text and integer fields are read from .env files");
          }
        },
        field.member);
  }
  return Decode(entries, targets);
}

}  // namespace platform::dotenv
