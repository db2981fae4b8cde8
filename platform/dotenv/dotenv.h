#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

// Reading ".env" files: KEY=VALUE lines with quotes, escapes and $NAME
// expansion, and the environment's say over the keys they hold.
namespace platform::dotenv {

// Looks up a variable of the process environment; nullopt when it is not set.
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

struct Entry {
  std::string key;
  std::string value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Keys as written, each once, in the order of their last assignment.
using Entries = std::vector<Entry>;

// Parses the text of a ".env" file. `environment` resolves $NAME before the
// earlier keys of the file do. Errors are "line `...` doesn't match format",
// "line `...` has an unset variable" and "missing quotes".
Result<Entries> Parse(std::string_view text, const Lookup& environment);

// Replaces the value of every entry for which the variable named by its key
// in upper case is set and not empty.
void Override(Entries& entries, const Lookup& environment);

}  // namespace platform::dotenv
