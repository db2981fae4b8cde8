#pragma once

#include <any>
#include <string>
#include <string_view>

#include "internal/interfaces/cache.h"
#include "platform/base/error.h"
#include "platform/http/ctx.h"
#include "platform/tmpl/value.h"

namespace handler {

inline constexpr std::string_view kPublicLayout = "_layout";

// Renders `page` inside the public layout from the values cached under `key`;
// on a miss builds them with `load`, stores them only when every step of the
// load succeeded, and renders them.
template <typename Load>
platform::Result<> renderCached(platform::http::Ctx& c, interfaces::Cache& cache, std::string key,
                                std::string_view page, const Load& load) {
  const interfaces::Cache::Lookup lookup = cache.Get(key);
  if (lookup.found) return c.Render(page, *lookup.value, kPublicLayout);
  platform::Result<platform::tmpl::Value> values = load();
  if (!values) return platform::Fail(values.error());
  std::any stored = std::move(*values);
  cache.Set(std::move(key), stored, lookup.generation);
  return c.Render(page, stored, kPublicLayout);
}

// What a missing row means to a reader: the framework's not-found error.
platform::Error notFoundOr(const platform::Error& error);

// The route's parameter `name`, a slug to look up; not found when it is not
// valid UTF-8 without NUL, as no stored slug is, before the database sees it.
platform::Result<std::string> slugParam(const platform::http::Ctx& c, std::string_view name);

// The page heading: what the page shows, then its title. The layout prints
// the heading as markup, so the title is escaped here.
std::string heading(std::string_view kind, std::string_view title);

}  // namespace handler
