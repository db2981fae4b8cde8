#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A small field table per record type, read by the layers that fill records
// from forms, check them against rules and show their fields in templates.
namespace platform::record {

template <class R>
using Member = std::variant<std::string R::*, std::int64_t R::*, bool R::*, std::vector<std::string> R::*,
                            std::map<std::int64_t, bool> R::*>;

template <class R>
struct Field {
  std::string_view name;  // the field's own name: what templates and error keys use
  Member<R> member;
  std::string_view key = {};    // form key; empty when forms do not fill the field
  std::string_view rules = {};  // comma-separated checks, such as "required,max=255"
};

// A described record names itself and lists its fields:
//   static constexpr std::string_view kName = "TagForm";
//   static constexpr auto Fields() { return std::array{Field<TagForm>{...}, ...}; }
template <class R>
concept Described = requires {
  { R::kName } -> std::convertible_to<std::string_view>;
  R::Fields();
};

}  // namespace platform::record
