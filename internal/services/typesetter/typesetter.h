#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/typesetter.h"

namespace services::typesetter {

// A typesetter that highlights code with the program of the package
// "highlight" at `highlightProgram`.
std::unique_ptr<interfaces::Typesetter> Init(std::string highlightProgram);

}  // namespace services::typesetter
