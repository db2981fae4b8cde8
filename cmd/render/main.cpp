// render [-layout NAME] DIR NAME VALUES.json: renders one template with the
// system's functions and values from a JSON file, for template authors.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/views/views.h"

namespace {

using platform::tmpl::Value;

// An object such as {"3": true, "7": true}: the form of a set of marked ids,
// which templates index with integers.
bool idSet(const nlohmann::json& j) {
  if (j.empty()) return false;
  for (const auto& [k, v] : j.items()) {
    std::size_t end = 0;
    if (!v.is_boolean() || k.empty() || k.find_first_not_of("-0123456789") != std::string::npos) return false;
    try {
      std::stoll(k, &end);
    } catch (const std::exception&) {
      return false;
    }
    if (end != k.size()) return false;
  }
  return true;
}

Value fromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      if (idSet(j)) {
        platform::tmpl::IntMap ids;
        for (const auto& [k, v] : j.items()) ids.emplace(std::stoll(k), v.get<bool>());
        return Value(std::move(ids));
      }
      platform::tmpl::Map m;
      for (const auto& [k, v] : j.items()) m.emplace(k, fromJSON(v));
      return Value(std::move(m));
    }
    case nlohmann::json::value_t::array: {
      platform::tmpl::List l;
      for (const auto& v : j) l.push_back(fromJSON(v));
      return Value(std::move(l));
    }
    case nlohmann::json::value_t::string:
      return Value(j.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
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

int fail(const std::string& message) {
  std::cerr << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string layout;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-layout" || a == "--layout") && i + 1 < argc) {
      layout = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 3) return fail("usage: render [-layout NAME] DIR NAME VALUES.json");

  std::ifstream in(args[2]);
  if (!in) return fail("render: cannot read " + args[2]);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    return fail("render: " + args[2] + ": " + e.what());
  }

  auto engine = views::NewEngine(
      args[0], [] { return std::int64_t{0}; }, [] { return std::string(); });
  if (auto r = engine->Load(); !r) return fail(r.error().Text());
  std::string out;
  if (auto r = engine->Render(out, args[1], fromJSON(json), layout); !r) return fail(r.error().Text());
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
