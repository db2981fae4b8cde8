#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"

// Messages in one language: texts with numbered parameters, plural forms of
// counted nouns, and how failures of each validation rule are written.
namespace platform::validate {

struct FieldError;

// The plural categories of CLDR.
enum class PluralRule : std::uint8_t { Zero, One, Two, Few, Many, Other };

// "zero", "one", ... as CLDR names them.
std::string_view PluralRuleName(PluralRule rule);

class Translator {
 public:
  // Writes the message for one failure of a rule; fails when a text it
  // needs is not registered.
  using RuleMessage = std::function<Result<std::string>(const Translator&, const FieldError&)>;

  // A translator for one of the locales whose plural rules this package
  // knows: "ru" and "en".
  static Result<Translator> New(std::string_view locale);

  std::string_view Locale() const;

  // Registers `text` under `key`; "{0}", "{1}", ... stand for the
  // parameters. A taken key is an error unless `override` is set.
  Result<> Add(std::string_view key, std::string_view text, bool override = false);
  // Registers the form of `key` for one plural category; "{0}" stands for
  // the number. The category must be one the locale uses.
  Result<> AddCardinal(std::string_view key, std::string_view text, PluralRule rule, bool override = false);
  // Registers how failures of the rule `tag` are written.
  Result<> AddRule(std::string_view tag, RuleMessage message, bool override = false);

  // The text of `key` with the parameters in place.
  Result<std::string> T(std::string_view key, std::initializer_list<std::string_view> params) const;
  // The form of `key` that the locale uses for `number`, a decimal written
  // as "255" or "1.5", with the number in place of "{0}".
  Result<std::string> C(std::string_view key, std::string_view number) const;
  // The plural category of `number` (as for C) in this locale.
  Result<PluralRule> CardinalRule(std::string_view number) const;
  // How failures of the rule `tag` are written; nullptr when not registered.
  const RuleMessage* Rule(std::string_view tag) const;

  // A locale's plural rules and default messages; defined with them.
  struct LocaleRules;

 private:
  explicit Translator(const LocaleRules& locale) : locale_(&locale) {}

  const LocaleRules* locale_;
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, std::map<PluralRule, std::string>, std::less<>> cardinals_;
  std::map<std::string, RuleMessage, std::less<>> rules_;
};

// Registers the messages of every rule of Validator in the translator's
// language. Fails for a language without default messages (only "ru" has
// them) and when any of them is registered already.
Result<> RegisterDefaultTranslations(Translator& translator);

}  // namespace platform::validate
