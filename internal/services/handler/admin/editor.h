#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

// The forms' field rules with their Russian messages: a validator and its
// translator, made once by a handler's factory and only read by its
// requests, on any thread.
class FormRules {
 public:
  static platform::Result<std::shared_ptr<const FormRules>> New();

  // One message per failing field of the form, none when it passes. Fails
  // only on a broken rule table.
  template <platform::record::Described R>
  platform::Result<std::map<std::string, std::string>> Check(const R& form) const {
    auto failures = validator_.Struct(form);
    if (!failures) return platform::Fail(std::move(failures.error()));
    return helpers::FormatValidateErrors(*failures, translator_);
  }

 private:
  FormRules(platform::validate::Validator validator, platform::validate::Translator translator)
      : validator_(std::move(validator)), translator_(std::move(translator)) {}

  platform::validate::Validator validator_;
  platform::validate::Translator translator_;
};

// The checks of one request's form: the handler's rules and the messages
// per field, which the handler's own checks add to.
class FormCheck {
 public:
  explicit FormCheck(const FormRules& rules) : rules_(rules) {}

  // Replaces the messages with those of the form's failing fields, if any.
  // Fails only on a broken rule table.
  template <platform::record::Described R>
  platform::Result<> Validate(const R& form) {
    auto messages = rules_.Check(form);
    if (!messages) return platform::Fail(std::move(messages.error()));
    if (!messages->empty()) errors = std::move(*messages);
    return {};
  }

  // The messages as the editor templates read them.
  platform::tmpl::Value Errors() const;

  std::map<std::string, std::string> errors;

 private:
  const FormRules& rules_;
};

// The route's integer parameter "id"; not found when it overflows.
platform::Result<std::int64_t> routeID(const platform::http::Ctx& c);

// Renders `page` inside the admin layout, with the notice the request
// carries (see notice.h) unless `values` has one.
platform::Result<> renderPage(platform::http::Ctx& c, std::string_view page, platform::tmpl::Map values);

}  // namespace handler::admin
