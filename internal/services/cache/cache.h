#pragma once

#include <memory>

#include "internal/interfaces/cache.h"

namespace services::cache {

// A new, empty cache.
std::unique_ptr<interfaces::Cache> Init();

}  // namespace services::cache
