/*
 * Holds a program's options in a map from name to value, fills them from the command line and
 * prints their description. Definitions come first and hand out references into the map; Parse
 * then writes through the same nodes, so callers see new values without asking again. Each option
 * also keeps its initial value, which Parse leaves alone and the usage text shows as the default.
 */
#include "platform/flag/flag.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/base/strconv.h"

namespace platform::flag {

namespace {

std::unexpected<Error> bad(std::string text) { return Fail(Error(kBadArguments, std::move(text))); }

// The value name shown in the usage and the description without its back quotes.
std::pair<std::string, std::string> unquoteUsage(const std::string& usage, std::string_view type) {
  // "load `file`" gives the name "file" and the text "load file". Without a closing quote the text
  // stays as it is and the type serves as the name.
  const auto open = usage.find('`');
  if (open != std::string::npos) {
    const auto close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  return {std::string(type), usage};
}

std::string replaceAll(std::string_view text, char from, std::string_view to) {
  std::string out;
  for (const char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// Only these spellings count: "yes" or "tRUE" is an error.
std::expected<bool, std::string_view> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::unexpected("parse error");
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

// The name is stored without its dashes and may not contain '=', since Parse cuts an argument at
// the first one. The value is stored twice: the first copy changes with Parse, the second remains
// the default.
FlagSet::Option& FlagSet::define(std::string name, Value value, std::string usage) {
  assert(!name.empty() && name.front() != '-' && name.find('=') == std::string::npos);
  auto [it, inserted] = options_.try_emplace(std::move(name), Option{value, value, std::move(usage)});
  assert(inserted && "option defined twice");
  (void)inserted;
  return it->second;
}

// The reference points into the map node, which stays in place when further options are defined.
const std::string& FlagSet::String(std::string name, std::string value, std::string usage) {
  return std::get<std::string>(define(std::move(name), std::move(value), std::move(usage)).value);
}

const std::int64_t& FlagSet::Int(std::string name, std::int64_t value, std::string usage) {
  return std::get<std::int64_t>(define(std::move(name), value, std::move(usage)).value);
}

const bool& FlagSet::Bool(std::string name, bool value, std::string usage) {
  return std::get<bool>(define(std::move(name), value, std::move(usage)).value);
}

// Converts `text` to the type the option was defined with; the variant never changes its
// alternative, which the references handed out rely on. A text that fails to parse leaves the old
// value standing.
Result<void> FlagSet::set(const std::string& name, Option& option, const std::string& text) {
  if (auto* flag = std::get_if<bool>(&option.value)) {
    auto parsed = parseBool(text);
    if (!parsed) {
      return bad("invalid boolean value " + strconv::Quote(text) + " for -" + name + ": " +
                 std::string(parsed.error()));
    }
    *flag = *parsed;
  } else if (auto* number = std::get_if<std::int64_t>(&option.value)) {
    auto parsed = strconv::ParseInt(text);
    if (!parsed) {
      const std::string_view reason =
          parsed.error() == strconv::NumError::kSyntax ? "parse error" : "value out of range";
      return bad("invalid value " + strconv::Quote(text) + " for flag -" + name + ": " + std::string(reason));
    }
    *number = *parsed;
  } else {
    std::get<std::string>(option.value) = text;
  }
  return {};
}

// Options take effect one by one, so those before a faulty argument keep their new values although
// the call fails; Args is then empty. A repeated option overwrites the earlier value, and a second
// Parse does not restore the defaults.
Result<void> FlagSet::Parse(std::span<const std::string> arguments) {
  rest_.clear();
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is an ordinary argument and ends the options too.
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument == "--") {
      ++i;
      break;
    }
    // One or two dashes are removed; with three, the name still starts with a dash and is refused
    // below.
    std::string name = argument.substr(argument[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + argument);

    std::string value;
    const auto equals = name.find('=');
    // Kept apart from the value, since "-name=" gives an empty value and must not take the next
    // argument. Only the first '=' separates: "-name=a=b" sets "a=b".
    const bool hasValue = equals != std::string::npos;
    if (hasValue) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }

    auto found = options_.find(name);
    if (found == options_.end()) {
      // Looked at only after the lookup failed, so a program may define its own "h" or "help".
      if (name == "h" || name == "help") return Fail(Error(kHelp, "flag: help requested"));
      return bad("flag provided but not defined: -" + name);
    }
    Option& option = found->second;
    // A boolean never takes the following argument: "-v false" turns v on and leaves "false" as
    // the first remaining argument. Turning it off needs "-v=false".
    if (std::holds_alternative<bool>(option.value)) {
      if (!hasValue) value = "true";
    } else if (!hasValue) {
      // The next argument is the value, even when it begins with a dash.
      if (i + 1 == arguments.size()) return bad("flag needs an argument: -" + name);
      value = arguments[++i];
    }
    if (auto ok = set(name, option, value); !ok) return ok;
  }
  // Here `i` is the first argument that is not an option, the one after "--", or the end, which
  // leaves nothing over.
  rest_.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  return {};
}

void FlagSet::ParseOrExit(std::span<const std::string> arguments) {
  auto parsed = Parse(arguments);
  if (parsed) return;
  if (parsed.error().Is(kHelp)) {
    std::fputs(Usage().c_str(), stderr);
    std::exit(0);
  }
  std::fputs((parsed.error().Text() + '\n' + Usage()).c_str(), stderr);
  std::exit(2);
}

std::string FlagSet::Usage() const {
  std::string out = program_.empty() ? "Usage:\n" : "Usage of " + program_ + ":\n";
  for (const auto& [name, option] : options_) {
    std::string entry = "  -" + name;
    // Taken from the initial value's type. Booleans have no type name, so only a back-quoted word
    // in their description puts one after the option.
    const std::string_view type = std::holds_alternative<std::string>(option.initial)    ? "string"
                                  : std::holds_alternative<std::int64_t>(option.initial) ? "int"
                                                                                         : "";
    auto [valueName, usage] = unquoteUsage(option.usage, type);
    if (!valueName.empty()) entry += " " + valueName;
    // One-letter booleans keep their description on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    // Further lines of a description are indented to line up with the first.
    entry += replaceAll(usage, '\n', "\n    \t");

    // Defaults that are empty, zero or false are not mentioned.
    if (const auto* text = std::get_if<std::string>(&option.initial)) {
      if (!text->empty()) entry += " (default " + strconv::Quote(*text) + ")";
    } else if (const auto* number = std::get_if<std::int64_t>(&option.initial)) {
      if (*number != 0) entry += " (default " + std::to_string(*number) + ")";
    } else if (std::get<bool>(option.initial)) {
      entry += " (default true)";
    }
    out += entry + "\n";
  }
  return out;
}

}  // namespace platform::flag
