/*
 * Implements what the admin forms share: building the field rules, exposing their messages to
 * templates, reading the route's id and rendering inside the admin layout.
 */
#include "internal/services/handler/admin/editor.h"

#include "internal/services/handler/admin/notice.h"
#include "platform/http/form.h"

namespace handler::admin {

platform::Result<std::shared_ptr<const FormRules>> FormRules::New() {
  platform::validate::Validator validator;
  auto translator = helpers::GetDefaultTranslator(validator);
  if (!translator) return platform::Fail(std::move(translator.error()));
  // The constructor is private, which std::make_shared could not call, hence the plain new.
  return std::shared_ptr<const FormRules>(new FormRules(std::move(validator), std::move(*translator)));
}

platform::tmpl::Value FormCheck::Errors() const {
  platform::tmpl::Map values;
  for (const auto& [key, message] : errors) values.emplace(key, message);
  return values;
}

platform::Result<std::int64_t> routeID(const platform::http::Ctx& c) {
  const auto id = platform::http::form::ParseInt(c.Param("id"));
  if (!id) return platform::Fail(platform::http::NewError(404));
  return *id;
}

platform::Result<> renderPage(platform::http::Ctx& c, std::string_view page, platform::tmpl::Map values) {
  // takeNotice runs even when `values` already has a notice, so the cookie is cleared although its
  // text is not shown.
  if (const auto notice = takeNotice(c)) values.try_emplace("notice", *notice);
  return c.Render(page, platform::tmpl::Value(std::move(values)), "admin/_layout");
}

}  // namespace handler::admin
