#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>

#include "internal/interfaces/cache.h"
#include "platform/base/error.h"
#include "platform/http/ctx.h"
#include "platform/tmpl/value.h"

namespace handler {

// Renders `page` inside the public layout from the values cached under `key`;
// on a miss builds them with `load`, stores them only when every step of the
// load succeeded, and renders them.
platform::Result<> renderCached(platform::http::Ctx& c, interfaces::Cache& cache, std::string key,
                                std::string_view page,
                                const std::function<platform::Result<platform::tmpl::Value>()>& load);

// What a missing row means to a reader: the framework's not-found error.
platform::Error notFoundOr(const platform::Error& error);

}  // namespace handler
