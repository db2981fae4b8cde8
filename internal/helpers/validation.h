#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/validate/validate.h"

namespace helpers {

// The Russian labels of form fields in messages. A field missing here is
// labelled with its own name (URL, PreviewText, ...).
extern const std::map<std::string_view, std::string_view, std::less<>> fieldNames;

// A Russian translator holding the validator's default messages; installs
// the labels of fieldNames on `validate`.
platform::Result<platform::validate::Translator> GetDefaultTranslator(
    platform::validate::Validator& validate);

// One message per failing field under "<Type>.<Field>", its first letter
// upper-cased. Empty when there is no failure.
std::map<std::string, std::string> FormatValidateErrors(const platform::validate::Errors& errors,
                                                        const platform::validate::Translator& trans);

}  // namespace helpers
