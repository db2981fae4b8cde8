#include "internal/services/handler/page.h"

#include "platform/sql/sql.h"

namespace handler {

platform::Result<CachedPage> renderPage(const platform::http::Ctx& c, std::string_view page,
                                        platform::tmpl::Value values) {
  CachedPage rendered{std::move(values), nullptr, {}};
  auto body = c.RenderBody(page, rendered.values, kPublicLayout, &rendered.validUntil);
  if (!body) return platform::Fail(std::move(body.error()));
  rendered.body = std::move(*body);
  return rendered;
}

platform::Error notFoundOr(const platform::Error& error) {
  return error.Is(platform::sql::kNoRows) ? platform::http::NewError(404) : error;
}

}  // namespace handler
