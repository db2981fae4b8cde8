/*
 * Turns a field's comma-separated rule list into either nothing, one recorded failure, or an error
 * about the rule list itself. Validator::check splits the list, parseRule reads one rule, and
 * judge applies it to a Subject, a variant of pointers to the field's value. A value that breaks a
 * rule adds a FieldError to the caller's Errors, while a rule that is malformed or does not fit
 * the field's kind makes the call return an error. FieldError later writes its own message,
 * through a Translator when that has a text for the rule. The text predicates at the end do the
 * work of the uri and slug rules and of max on texts.
 */
#include "platform/validate/validate.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/base/hex.h"
#include "platform/base/utf8.h"

namespace platform::validate {

namespace {

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "text";
    case Kind::Integer:
      return "integer";
    case Kind::Boolean:
      return "boolean";
    case Kind::List:
      return "list";
    case Kind::Map:
      return "map";
  }
  return "unknown";
}

// The rule's verdict on one value; nothing when the rule does not fit the kind.
struct Verdict {
  // When this is false, passed means nothing; check tests applies first and returns an error.
  bool applies = true;
  bool passed = true;
};

// Both views point into the rule text given to parseRule, so a Rule must not outlive it; check
// copies them into the FieldError.
struct Rule {
  std::string_view tag;
  std::string_view param;
  std::uint64_t limit = 0;  // max's parameter
};

// Joins several lambdas into one visitor. On an equal match a lambda with a concrete parameter
// type wins over a generic one, which is what lets judge use const auto* for the containers.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Every "%" begins an escape of two hex digits.
bool validEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // The bounds test comes first, so a cut-off escape such as "%4" fails before any byte past the
    // end is read.
    if (i + 2 >= text.size() || !hex::IsDigit(text[i + 1]) || !hex::IsDigit(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61), while '@' and
// '[' land just outside the range.
bool isAlpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// userinfo "@" host [":" port], with an IPv6 literal in brackets.
bool validAuthority(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (!validEscapes(authority.substr(0, at))) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  const bool literal = authority.starts_with('[');
  // The brackets must be handled before looking for a port, as the address has colons of its own:
  // "[::1]:80" gives host "::1" and port "80".
  if (literal) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    authority = authority.substr(1, close - 1);
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  // An empty port passes, so "host:" is accepted like "host".
  if (!std::ranges::all_of(port, isDigit)) return false;
  // '%' is let through here only as the start of an escape, which validEscapes then checks.
  constexpr std::string_view kHostPunctuation = "-._~!$&'()*+,;=%";
  const bool hostChars = std::ranges::all_of(authority, [&](char c) {
    return isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80 || (literal && c == ':') ||
           kHostPunctuation.find(c) != std::string_view::npos;
  });
  return hostChars && validEscapes(authority);
}

Result<Rule> parseRule(std::string_view text, std::string_view where) {
  Rule rule;
  const auto eq = text.find('=');
  rule.tag = text.substr(0, eq);
  if (eq != std::string_view::npos) rule.param = text.substr(eq + 1);
  if (std::ranges::find(Validator::kRules, rule.tag) == Validator::kRules.end()) {
    return Fail("validate: unknown rule \"" + std::string(rule.tag) + "\" on " + std::string(where));
  }
  const bool wantsParam = rule.tag == "max";
  if (!wantsParam && eq != std::string_view::npos) {
    return Fail("validate: rule \"" + std::string(rule.tag) + "\" on " + std::string(where) +
                " takes no parameter");
  }
  if (wantsParam) {
    const char* end = rule.param.data() + rule.param.size();
    const auto parsed = std::from_chars(rule.param.data(), end, rule.limit);
    // The whole parameter must be consumed: "12x" stops early, "-1" is no unsigned number, and a
    // value beyond 64 bits is reported as out of range.
    if (rule.param.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
      return Fail("validate: rule \"" + std::string(text) + "\" on " + std::string(where) +
                  " needs a non-negative integer");
    }
  }
  return rule;
}

// Expects a rule that parseRule accepted. An unfit kind is reported through applies rather than as
// a failure of the value.
Verdict judge(const Rule& rule, const Validator::Subject& value) {
  const auto withinLimit = [&](std::uint64_t size) { return Verdict{true, size <= rule.limit}; };
  if (rule.tag == "required") {
    return std::visit(Overload{[](const std::string* s) {
                                 return Verdict{true, !s->empty()};
                               },
                               [](const std::int64_t* i) {
                                 return Verdict{true, *i != 0};
                               },
                               [](const bool* b) {
                                 return Verdict{true, *b};
                               },
                               [](const auto* container) {
                                 return Verdict{true, !container->empty()};
                               }},
                      value);
  }
  if (rule.tag == "max") {
    // Texts are measured in code points, not bytes, and containers by their number of entries.
    return std::visit(Overload{[&](const std::string* s) { return withinLimit(CountCodePoints(*s)); },
                               [&](const std::int64_t* i) {
                                 // The sign is tested before the cast, since -1 as unsigned would
                                 // be the largest 64-bit number and exceed nearly every limit.
                                 // Negative integers therefore pass any max.
                                 return Verdict{true, *i < 0 || static_cast<std::uint64_t>(*i) <= rule.limit};
                               },
                               [](const bool*) {
                                 return Verdict{false, false};
                               },
                               [&](const auto* container) { return withinLimit(container->size()); }},
                      value);
  }
  const auto* const* text = std::get_if<const std::string*>(&value);
  if (text == nullptr) return {false, false};
  // Any tag other than uri that gets this far is judged as a slug, so a tag added to kRules needs
  // its own branch above.
  return {true, rule.tag == "uri" ? IsRequestURI(**text) : IsSlug(**text)};
}

// There is no generic lambda here, so a new alternative in Subject fails to compile until it is
// given a Kind.
Kind kindOf(const Validator::Subject& value) {
  return std::visit(
      Overload{[](const std::string*) { return Kind::Text; },
               [](const std::int64_t*) { return Kind::Integer; }, [](const bool*) { return Kind::Boolean; },
               [](const std::vector<std::string>*) { return Kind::List; },
               [](const std::map<std::int64_t, bool>*) { return Kind::Map; }},
      value);
}

}  // namespace

std::string FieldError::Namespace() const { return record + "." + field; }

// For record "Order", field "name" and rule max=5 this gives: Order.name failed the rule "max=5".
std::string FieldError::Error() const {
  return Namespace() + " failed the rule \"" + tag + (param.empty() ? "" : "=" + param) + "\"";
}

// Always yields a text: a rule without a message, an empty function, or a message that fails all
// fall back to Error(). Calling an empty std::function would throw, hence the second test.
std::string FieldError::Translate(const Translator& translator) const {
  const Translator::RuleMessage* message = translator.Rule(tag);
  if (message == nullptr || !*message) return Error();
  auto text = (*message)(translator, *this);
  return text ? std::move(*text) : Error();
}

// At most one FieldError is added per call, for the first rule broken: an empty text under
// "required,max=5" is reported for required alone. When an error is returned, out is left
// untouched.
Result<> Validator::check(std::string_view record, std::string_view field, std::string_view rules,
                          Subject value, Errors& out) const {
  const std::string where = std::string(record) + "." + std::string(field);
  const Kind kind = kindOf(value);
  std::optional<FieldError> failed;
  // Every rule is parsed, even after a failure, so that a broken table
  // shows on the first run whatever the values.
  while (!rules.empty()) {
    const auto comma = rules.find(',');
    const std::string_view text = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
    auto rule = parseRule(text, where);
    if (!rule) return Fail(std::move(rule.error()));
    const Verdict verdict = judge(*rule, value);
    if (!verdict.applies) {
      return Fail("validate: rule \"" + std::string(rule->tag) + "\" does not apply to the " +
                  std::string(kindName(kind)) + " field " + where);
    }
    if (!verdict.passed && !failed) {
      // Copies are made because the rule's views end with the rules text. Without a label function
      // the field's own name serves as its label.
      failed = FieldError{
          std::string(record),    std::string(field),       label_ ? label_(field) : std::string(field),
          std::string(rule->tag), std::string(rule->param), kind};
    }
  }
  if (failed) out.push_back(std::move(*failed));
  return {};
}

// Accepts "*", a path starting with '/', or an absolute form with a scheme; a relative "a/b" is
// refused. Empty text is refused too, so the uri rule fails on an empty field even without
// required.
bool IsRequestURI(std::string_view text) {
  text = text.substr(0, text.find('#'));
  if (text.empty()) return false;
  // Runs before the query is cut off, so control characters are refused there as well; escapes are
  // checked only in the part before '?'.
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return false;
  }
  if (text == "*") return true;
  std::string_view path = text.substr(0, text.find('?'));
  if (path.starts_with('/')) return validEscapes(path);

  const auto colon = path.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(path.front())) return false;
  const bool scheme = std::ranges::all_of(path.substr(0, colon), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme) return false;
  path.remove_prefix(colon + 1);
  if (path.starts_with("//")) {
    path.remove_prefix(2);
    const auto slash = path.find('/');
    if (!validAuthority(path.substr(0, slash))) return false;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return validEscapes(path);
}

bool IsSlug(std::string_view text) {
  // A browser drops the path segments "." and ".." before it asks, so dots alone are no slug.
  const bool dots = std::ranges::all_of(text, [](char c) { return c == '.'; });
  // Empty text counts as dots alone, because all_of holds for an empty range, and so it is no
  // slug.
  return !dots && std::ranges::all_of(text, [](char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  // Ends only because each decoded length is at least one byte. A text of two Cyrillic letters,
  // four bytes long, counts as 2.
  for (; !text.empty(); ++count) text.remove_prefix(utf8::Decode(text).length);
  return count;
}

}  // namespace platform::validate
