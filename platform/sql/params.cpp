/*
 * Turns typed arguments into the parallel value and type arrays that libpq takes, with values in
 * text form. Numbers and times are formatted into `storage`, while strings are pointed to where
 * they lie, so the arguments must outlive the Params.
 */
#include "platform/sql/detail/params.h"

#include <concepts>
#include <cstdint>
#include <variant>

#include "platform/sql/detail/time.h"

namespace platform::sql::detail {

namespace {

// PostgreSQL's built-in types have fixed OIDs, so no lookup is needed.
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTimestamptzOid = 1184;

}  // namespace

Params::Params(std::span<const Arg> args) {
  // At most one string is stored per argument, so the storage does not grow past this. A
  // reallocation would leave the c_str() pointers already taken dangling.
  storage.reserve(args.size());
  for (const Arg& arg : args) {
    const char* value = nullptr;
    // Type 0 lets the server infer the type, and a null value is sent as NULL; an invalid
    // NullString keeps both.
    Oid type = 0;
    std::visit(
        [&]<class T>(const T& v) {
          if constexpr (std::same_as<T, bool>) {
            value = v ? "t" : "f";
            type = kBoolOid;
          } else if constexpr (std::same_as<T, std::int64_t>) {
            value = storage.emplace_back(std::to_string(v)).c_str();
            type = kInt8Oid;
          } else if constexpr (std::same_as<T, std::string>) {
            value = v.c_str();
          } else if constexpr (std::same_as<T, Time>) {
            value = storage.emplace_back(formatTime(v)).c_str();
            type = kTimestamptzOid;
          } else if constexpr (std::same_as<T, NullString>) {
            if (v.Valid) value = v.String.c_str();
          }
        },
        arg.Get());
    values.push_back(value);
    types.push_back(type);
  }
}

// No text holds a NUL, so one ends it.
std::string preparedKey(std::string_view sql, const std::vector<Oid>& types) {
  // The types are part of the key because the same text may be prepared with different ones: types
  // 20 and 0 append NUL, "20", NUL, "0".
  std::string key(sql);
  for (const Oid type : types) key.append(1, '\0').append(std::to_string(type));
  return key;
}

}  // namespace platform::sql::detail
