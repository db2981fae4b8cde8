#pragma once

#include <nlohmann/json.hpp>

#include "platform/tmpl/value.h"

namespace render {

// Template values from JSON: objects are maps, and an object of integer keys
// and booleans is an int map, as templates index sets of marked ids.
platform::tmpl::Value ValuesFromJSON(const nlohmann::json& j);

}  // namespace render
