#include "internal/services/handler/page.h"

#include "platform/sql/sql.h"

namespace handler {

platform::Result<> renderCached(platform::http::Ctx& c, interfaces::Cache& cache, std::string key,
                                std::string_view page,
                                const std::function<platform::Result<platform::tmpl::Value>()>& load) {
  constexpr std::string_view kLayout = "_layout";
  auto lookup = cache.Get(key);
  if (lookup.found) return c.Render(page, lookup.value, kLayout);
  auto values = load();
  if (!values) return platform::Fail(values.error());
  std::any stored = std::move(*values);
  cache.Set(std::move(key), stored, lookup.generation);
  return c.Render(page, stored, kLayout);
}

platform::Error notFoundOr(const platform::Error& error) {
  return error.Is(platform::sql::kNoRows) ? platform::http::NewError(404) : error;
}

}  // namespace handler
