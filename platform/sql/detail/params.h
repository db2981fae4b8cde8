#pragma once

#include <libpq-fe.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/sql.h"

namespace platform::sql::detail {

// A statement's arguments as libpq takes them: texts, or null for NULL, and
// the type of each (0: the server infers it).
struct Params {
  std::vector<std::string> storage;
  std::vector<const char*> values;
  std::vector<Oid> types;

  explicit Params(std::span<const Arg> args);
};

// How a connection knows a prepared statement: by its text and its
// parameters' types, which the server fixed when it prepared it.
std::string preparedKey(std::string_view sql, const std::vector<Oid>& types);

}  // namespace platform::sql::detail
