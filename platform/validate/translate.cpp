/*
 * Turns the errors of validation rules into messages in one locale. A row of kLocales gives the
 * locale's plural forms, the function that picks one, and its default messages, if it has them. A
 * Translator starts from such a row and is then filled with texts, plural forms and rule messages,
 * each in its own table. To word an error, the caller fetches the message function by rule tag;
 * that function calls C for a counted noun where it needs one and puts the result into a sentence
 * with T. Failures come back as results.
 */
#include "platform/validate/translate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "platform/validate/validate.h"

namespace platform::validate {

namespace {

// The CLDR operands of a decimal number that plural rules look at.
struct Operands {
  unsigned i10 = 0;   // the integer part mod 10
  unsigned i100 = 0;  // the integer part mod 100
  bool integer = true;
  bool one = false;  // the integer part is exactly 1
};

// Works on the written digits, so a number of any length is accepted and nothing overflows. A
// sign, an empty string, "1." and ".5" are errors, and so is "1.2.3", whose fraction holds a
// second point.
Result<Operands> operandsOf(std::string_view number) {
  const auto point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits(whole) ||
      (point != std::string_view::npos && (fraction.empty() || !digits(fraction)))) {
    return Fail("validate: \"" + std::string(number) + "\" is not a decimal number");
  }
  Operands o;
  o.i10 = static_cast<unsigned>(whole.back() - '0');
  // "112" gives i10 = 2 and i100 = 12; a single digit stands for both.
  o.i100 = o.i10 + (whole.size() > 1 ? 10u * static_cast<unsigned>(whole[whole.size() - 2] - '0') : 0u);
  // A written fraction counts even when it is zero, so "1.0" is not an integer here.
  o.integer = fraction.empty();
  // True when the first nonzero digit is also the last one and is 1: "1" and "001" pass, "101" and
  // "0" do not.
  o.one = whole.find_first_not_of('0') == whole.size() - 1 && whole.back() == '1';
  return o;
}

// 1 and 21 give One, 3 and 22 give Few, 0, 5 and 25 give Many. 11 to 14 also give Many, which is
// why the last two digits are checked besides the last one.
PluralRule russian(const Operands& o) {
  if (!o.integer) return PluralRule::Other;
  if (o.i10 == 1 && o.i100 != 11) return PluralRule::One;
  if (o.i10 >= 2 && o.i10 <= 4 && (o.i100 < 12 || o.i100 > 14)) return PluralRule::Few;
  return PluralRule::Many;
}

// Looks at the whole integer part, so 21 gives Other, unlike in Russian.
PluralRule english(const Operands& o) { return o.integer && o.one ? PluralRule::One : PluralRule::Other; }

// These lists say which forms AddCardinal accepts, so each must hold all that its locale's
// function can return. The Russian order also pairs with the noun forms below.
constexpr std::array kRussianRules = {PluralRule::One, PluralRule::Few, PluralRule::Many, PluralRule::Other};
constexpr std::array kEnglishRules = {PluralRule::One, PluralRule::Other};

// `text` with "{n}" replaced by params[n]; other braces are kept as written.
Result<std::string> fill(std::string_view key, std::string_view text,
                         std::span<const std::string_view> params) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto close = text[i] == '{' ? text.find('}', i) : std::string_view::npos;
    const std::string_view inside =
        close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
    // Only the opening brace is copied here, and the scan resumes right after it. So "{{0}}" keeps
    // its outer braces and still has the inner "{0}" replaced.
    if (inside.empty() || !std::ranges::all_of(inside, [](char c) { return c >= '0' && c <= '9'; })) {
      out += text[i];
      continue;
    }
    std::size_t at = 0;
    const auto parsed = std::from_chars(inside.data(), inside.data() + inside.size(), at);
    // With digits alone, parsing can fail only by overflow, which is reported like an index past
    // the parameters. Parameters that the text does not use are no error.
    if (parsed.ec != std::errc() || at >= params.size()) {
      return Fail("validate: text \"" + std::string(key) + "\" uses {" + std::string(inside) + "} but has " +
                  std::to_string(params.size()) + " parameters");
    }
    out += params[at];
    // The loop's increment then steps past the closing brace. The inserted parameter is not
    // scanned, so braces in a label stay as they are.
    i = close;
  }
  return out;
}

// The messages of every rule, in Russian.
Result<> registerRussian(Translator& t) {
  const auto label = [](const FieldError& e) { return std::string_view(e.label); };
  for (const auto& [key, text] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"required", "{0} обязательное поле"},
           {"max-string", "{0} должен содержать максимум {1}"},
           {"max-number", "{0} должен быть меньше или равен {1}"},
           {"max-items", "{0} должен содержать максимум {1}"},
           {"uri", "{0} должен быть URI"},
           {"slug", "{0} должен состоять из латинских букв, цифр и знаков - . _ ~ и не только из точек"},
       }) {
    // Stops at the first failure; texts added before it stay registered.
    if (auto added = t.Add(key, text); !added) return added;
  }
  // The forms of each counted noun, in the order of kRussianRules.
  struct Noun {
    std::string_view key;
    std::array<std::string_view, kRussianRules.size()> forms;
  };
  for (const Noun& noun :
       {Noun{"max-string-character", {"{0} символ", "{0} символа", "{0} символов", "{0} символы"}},
        Noun{"max-items-item", {"{0} элемент", "{0} элемента", "{0} элементов", "{0} элементы"}}}) {
    for (std::size_t i = 0; i < noun.forms.size(); ++i) {
      if (auto added = t.AddCardinal(noun.key, noun.forms[i], kRussianRules[i]); !added) return added;
    }
  }

  // Makes a message that needs nothing but the label. The returned function is stored in the
  // translator and keeps `key` as a view, so pass string literals only.
  const auto plain = [label](std::string_view key) {
    return [key, label](const Translator& tr, const FieldError& e) { return tr.T(key, {label(e)}); };
  };
  if (auto added = t.AddRule("required", plain("required")); !added) return added;
  if (auto added = t.AddRule("uri", plain("uri")); !added) return added;
  if (auto added = t.AddRule("slug", plain("slug")); !added) return added;
  // The wording of "max" depends on the kind of the field: integers compare with a number, texts
  // count characters, and the remaining kinds count items. The noun is built first because it
  // becomes {1} of the sentence: for a text with the limit "3", C picks Few and yields "3
  // символа", which T then places after the label. A limit that is not a decimal number makes C
  // fail, and that error is passed on.
  return t.AddRule("max", [label](const Translator& tr, const FieldError& e) -> Result<std::string> {
    if (e.kind == Kind::Integer) return tr.T("max-number", {label(e), e.param});
    const bool text = e.kind == Kind::Text;
    auto count = tr.C(text ? "max-string-character" : "max-items-item", e.param);
    if (!count) return count;
    return tr.T(text ? "max-string" : "max-items", {label(e), *count});
  });
}

}  // namespace

struct Translator::LocaleRules {
  std::string_view name;
  // The forms that AddCardinal accepts; they have to cover each result of `cardinal`, or C could
  // not find a form for some numbers.
  std::span<const PluralRule> cardinals;
  PluralRule (*cardinal)(const Operands&);
  Result<> (*defaults)(Translator&);  // nullptr: no default messages
};

namespace {

// New and RegisterDefaultTranslations both search this table, so a further locale needs just a row
// here and its functions.
constexpr Translator::LocaleRules kLocales[] = {
    {"ru", kRussianRules, russian, registerRussian},
    {"en", kEnglishRules, english, nullptr},
};

}  // namespace

std::string_view PluralRuleName(PluralRule rule) {
  // Indexed by the enumerator's value, so the order must match that of PluralRule.
  constexpr std::string_view kNames[] = {"zero", "one", "two", "few", "many", "other"};
  return kNames[static_cast<std::size_t>(rule)];
}

// The name must match a row exactly; "ru-RU" does not fall back to "ru".
Result<Translator> Translator::New(std::string_view locale) {
  for (const LocaleRules& known : kLocales) {
    if (known.name == locale) return Translator(known);
  }
  return Fail("validate: unknown locale \"" + std::string(locale) + "\"");
}

std::string_view Translator::Locale() const { return locale_->name; }

// A key that is taken keeps its old text and gives an error unless `override` is set.
Result<> Translator::Add(std::string_view key, std::string_view text, bool override) {
  auto [it, inserted] = texts_.try_emplace(std::string(key), text);
  if (inserted) return {};
  if (!override) return Fail("validate: text \"" + std::string(key) + "\" is already registered");
  it->second = text;
  return {};
}

Result<> Translator::AddCardinal(std::string_view key, std::string_view text, PluralRule rule,
                                 bool override) {
  // Checked before anything is stored, so a form the locale does not use, such as Few in "en",
  // leaves no trace.
  if (std::ranges::find(locale_->cardinals, rule) == locale_->cardinals.end()) {
    return Fail("validate: locale \"" + std::string(locale_->name) + "\" has no plural form \"" +
                std::string(PluralRuleName(rule)) + "\"");
  }
  auto& forms = cardinals_[std::string(key)];
  auto [it, inserted] = forms.try_emplace(rule, text);
  if (inserted) return {};
  if (!override) {
    return Fail("validate: plural form \"" + std::string(PluralRuleName(rule)) + "\" of \"" +
                std::string(key) + "\" is already registered");
  }
  it->second = text;
  return {};
}

Result<> Translator::AddRule(std::string_view tag, RuleMessage message, bool override) {
  // `message` is passed as a copy, so it is still whole for the move below when the tag is taken
  // and `override` is set.
  auto [it, inserted] = rules_.try_emplace(std::string(tag), message);
  if (inserted) return {};
  if (!override)
    return Fail("validate: the message of rule \"" + std::string(tag) + "\" is already registered");
  it->second = std::move(message);
  return {};
}

Result<std::string> Translator::T(std::string_view key,
                                  std::initializer_list<std::string_view> params) const {
  const auto it = texts_.find(key);
  if (it == texts_.end()) return Fail("validate: no text \"" + std::string(key) + "\"");
  return fill(key, it->second, std::span(params.begin(), params.size()));
}

Result<PluralRule> Translator::CardinalRule(std::string_view number) const {
  auto operands = operandsOf(number);
  if (!operands) return Fail(std::move(operands.error()));
  return locale_->cardinal(*operands);
}

// The number chooses the form and is also its {0}, inserted as written, leading zeros included.
Result<std::string> Translator::C(std::string_view key, std::string_view number) const {
  auto rule = CardinalRule(number);
  if (!rule) return Fail(std::move(rule.error()));
  const auto forms = cardinals_.find(key);
  const auto form = forms == cardinals_.end() ? nullptr : &forms->second;
  // An unknown key and a missing form give the same error. Nothing checks earlier that a noun has
  // all its forms, so a gap shows only when a number needs it.
  if (form == nullptr || !form->contains(*rule)) {
    return Fail("validate: no plural form \"" + std::string(PluralRuleName(*rule)) + "\" of \"" +
                std::string(key) + "\"");
  }
  const std::string_view params[] = {number};
  return fill(key, form->at(*rule), params);
}

// A null result means that no message is registered for the tag.
const Translator::RuleMessage* Translator::Rule(std::string_view tag) const {
  const auto it = rules_.find(tag);
  return it == rules_.end() ? nullptr : &it->second;
}

// Meant for a translator without these messages: a second call fails at the first text, since
// nothing is overridden. A locale without defaults, such as "en", leaves the loop by `break` and
// gets the same error as an unknown one.
Result<> RegisterDefaultTranslations(Translator& translator) {
  for (const Translator::LocaleRules& known : kLocales) {
    if (known.name != translator.Locale()) continue;
    if (known.defaults == nullptr) break;
    return known.defaults(translator);
  }
  return Fail("validate: no default messages for locale \"" + std::string(translator.Locale()) + "\"");
}

}  // namespace platform::validate
