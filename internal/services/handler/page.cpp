#include "internal/services/handler/page.h"

#include "platform/base/utf8.h"
#include "platform/sql/sql.h"
#include "platform/tmpl/engine.h"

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

platform::Result<std::string> slugParam(const platform::http::Ctx& c, std::string_view name) {
  const std::string_view slug = c.Param(name);
  if (!platform::utf8::ValidText(slug)) return platform::Fail(platform::http::NewError(404));
  return std::string(slug);
}

std::string heading(std::string_view kind, std::string_view title) {
  return std::string(kind) + "<br>" + platform::tmpl::HTMLEscape(title);
}

}  // namespace handler
