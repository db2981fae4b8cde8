/*
 * Turns parsed JSON into a template value by walking it recursively, so lists and maps may nest.
 * Each object is first tested as a whole: if all its keys are integers and all its values booleans
 * it becomes an integer-keyed map, otherwise a string-keyed one. Null becomes an empty value.
 */
#include "cmd/render/values.h"

#include <string>

namespace render {

using platform::tmpl::Value;

namespace {

// An object such as {"3": true, "7": true}: the form of a set of marked ids,
// which templates index with integers.
bool idSet(const nlohmann::json& j) {
  // An empty object has no keys to judge by and stays an ordinary map.
  if (j.empty()) return false;
  for (const auto& [k, v] : j.items()) {
    std::size_t end = 0;
    // The characters are checked first because stoll skips leading blanks and accepts a plus sign,
    // so " 3" and "+3" would otherwise pass.
    if (!v.is_boolean() || k.empty() || k.find_first_not_of("-0123456789") != std::string::npos) return false;
    try {
      // Throws for "-" alone and for numbers beyond 64 bits; such an object is then an ordinary
      // map.
      std::stoll(k, &end);
    } catch (const std::exception&) {
      return false;
    }
    // For "3-4" stoll stops at the dash with end = 1 of 3 characters, so the key is no integer.
    if (end != k.size()) return false;
  }
  return true;
}

}  // namespace

Value ValuesFromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      if (idSet(j)) {
        platform::tmpl::IntMap ids;
        // idSet has already converted every key, so stoll can't throw here.
        for (const auto& [k, v] : j.items()) ids.emplace(std::stoll(k), v.get<bool>());
        return Value(std::move(ids));
      }
      platform::tmpl::Map m;
      for (const auto& [k, v] : j.items()) m.emplace(k, ValuesFromJSON(v));
      return Value(std::move(m));
    }
    case nlohmann::json::value_t::array: {
      platform::tmpl::List l;
      for (const auto& v : j) l.push_back(ValuesFromJSON(v));
      return Value(std::move(l));
    }
    case nlohmann::json::value_t::string:
      return Value(j.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    // The parser stores whole numbers without a minus sign as unsigned. Up to 9223372036854775807
    // they stay integers; one more no longer fits and becomes a double.
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float:
      return Value(j.get<double>());
    default:
      return Value();
  }
}

}  // namespace render
