#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/helpers/validation.h"
#include "platform/base/error.h"
#include "platform/http/ctx.h"
#include "platform/tmpl/value.h"
#include "platform/validate/validate.h"

// What the admin pages share: the form check with its Russian messages, the
// route's id and the layout.
namespace handler::admin {

// The checks of one request's form: a validator, its translator and the
// messages per field, which the handler's own checks add to.
class FormCheck {
 public:
  static platform::Result<FormCheck> New();

  // Replaces the messages with those of the form's failing fields, if any.
  // Fails only on a broken rule table.
  template <platform::record::Described R>
  platform::Result<> Validate(const R& form) {
    auto failures = validator_.Struct(form);
    if (!failures) return platform::Fail(std::move(failures.error()));
    if (!failures->empty()) errors = helpers::FormatValidateErrors(*failures, translator_);
    return {};
  }

  // The messages as the editor templates read them.
  platform::tmpl::Value Errors() const;

  std::map<std::string, std::string> errors;

 private:
  FormCheck(platform::validate::Validator validator, platform::validate::Translator translator)
      : validator_(std::move(validator)), translator_(std::move(translator)) {}

  platform::validate::Validator validator_;
  platform::validate::Translator translator_;
};

// The route's integer parameter "id"; not found when it overflows.
platform::Result<std::int64_t> routeID(const platform::http::Ctx& c);

// Renders `page` inside the admin layout, with the notice the request
// carries (see notice.h) unless `values` has one.
platform::Result<> renderPage(platform::http::Ctx& c, std::string_view page, platform::tmpl::Map values);

}  // namespace handler::admin
