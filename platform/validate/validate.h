#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/record.h"
#include "platform/validate/translate.h"

// Checks records against the rules of their field tables:
//
//   platform::validate::Validator v;
//   auto failures = v.Struct(form);       // an error only for a broken rule table
//   for (const auto& f : *failures) show(f.Namespace(), f.Translate(translator));
//
// Rules, comma-separated in Field::rules and applied in that order; the
// first that fails is the field's only failure:
//   required  text not empty (blanks count), integer not 0, boolean true,
//             list or map not empty
//   max=N     text of at most N code points, integer at most N, list or map
//             of at most N entries
//   uri       text that, cut at its first "#", is a request target: "*", an
//             absolute path ("/..."), or an absolute URI with a scheme
//   slug      text that a link carries into a URL path segment as it is:
//             ASCII letters, digits and - . _ ~, not empty and not dots alone
namespace platform::validate {

// What kind of member a field is, as messages may need to tell.
enum class Kind : std::uint8_t { Text, Integer, Boolean, List, Map };

// One field that failed one rule.
struct FieldError {
  std::string record;  // the record type's name: "ArticleForm"
  std::string field;   // the field's own name: "Title"
  std::string label;   // what messages call the field
  std::string tag;     // the rule: "max"
  std::string param;   // its parameter: "255"; empty for rules without one
  Kind kind = Kind::Text;

  // "ArticleForm.Title".
  std::string Namespace() const;
  // A plain description for logs: ArticleForm.Title failed the rule "max=255".
  std::string Error() const;
  // The message written by the translator's rule; Error() when the
  // translator has none for this rule or lacks one of its texts.
  std::string Translate(const Translator& translator) const;
};

// The failures of one record, in the order of its fields.
using Errors = std::vector<FieldError>;

class Validator {
 public:
  // What messages call a field, from its own name.
  using LabelFunc = std::function<std::string(std::string_view field)>;

  // The rules this validator knows, in the order of the table above.
  static constexpr std::array<std::string_view, 4> kRules = {"required", "max", "uri", "slug"};

  // Without a label function a field is labelled with its own name.
  void SetLabelFunc(LabelFunc label) { label_ = std::move(label); }

  // Checks every field that has rules. Fails only when the record's rule
  // table is broken: an unknown rule, a malformed parameter or a rule that
  // does not fit the field's kind.
  template <record::Described R>
  Result<Errors> Struct(const R& record) const;

  // A field's value as the rules see it.
  using Subject = std::variant<const std::string*, const std::int64_t*, const bool*,
                               const std::vector<std::string>*, const std::map<std::int64_t, bool>*>;

 private:
  Result<> check(std::string_view record, std::string_view field, std::string_view rules, Subject value,
                 Errors& out) const;

  LabelFunc label_;
};

template <record::Described R>
Result<Errors> Validator::Struct(const R& record) const {
  Errors errors;
  for (const auto& field : R::Fields()) {
    if (field.rules.empty()) continue;
    const Subject value = std::visit([&](auto member) -> Subject { return &(record.*member); }, field.member);
    if (auto checked = check(R::kName, field.name, field.rules, value, errors); !checked) {
      return Fail(std::move(checked.error()));
    }
  }
  return errors;
}

// Whether `text` passes the rule "uri".
bool IsRequestURI(std::string_view text);

// Whether `text` passes the rule "slug".
bool IsSlug(std::string_view text);

// The number of Unicode code points of `text`; a byte that does not start a
// valid UTF-8 sequence counts as one.
std::size_t CountCodePoints(std::string_view text);

}  // namespace platform::validate
