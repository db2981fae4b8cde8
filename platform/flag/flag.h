#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"

// Command-line options in the usual Unix/Go style:
//   -name value, -name=value, --name value, --name=value; booleans without value.
// Parsing stops at the first argument that is not an option, or after "--".
namespace platform::flag {

// -h or -help was given and no option of that name is defined.
inline constexpr ErrorKind kHelp{"flag: help requested"};
// The arguments are wrong: an undefined option, a missing or malformed value.
inline constexpr ErrorKind kBadArguments{"flag: bad arguments"};

class FlagSet {
 public:
  // `program` names the program in the usage text.
  explicit FlagSet(std::string program);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each definition returns the option's value, which lives as long as the set
  // and is updated by Parse. A back-quoted word in `usage` names the value in
  // the usage text ("load `file`" shows "-config file").
  const std::string& String(std::string name, std::string value, std::string usage);
  const std::int64_t& Int(std::string name, std::int64_t value, std::string usage);
  const bool& Bool(std::string name, bool value, std::string usage);

  // Parses `arguments` (without the program name). Errors are kHelp or
  // kBadArguments, with texts such as "flag provided but not defined: -nope".
  Result<void> Parse(std::span<const std::string> arguments);

  // Parse, but on failure prints to standard error and ends the process: the
  // usage and status 0 for kHelp; the error, the usage and status 2 otherwise.
  void ParseOrExit(std::span<const std::string> arguments);

  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and one entry per option, sorted by name.
  std::string Usage() const;

 private:
  using Value = std::variant<std::string, std::int64_t, bool>;
  struct Option {
    Value value;
    Value initial;
    std::string usage;
  };

  Option& define(std::string name, Value value, std::string usage);
  Result<void> set(const std::string& name, Option& option, const std::string& text);

  std::string program_;
  std::map<std::string, Option> options_;  // nodes keep their address: values are handed out
  std::vector<std::string> rest_;
};

}  // namespace platform::flag
