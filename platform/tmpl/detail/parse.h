#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/tmpl/detail/ast.h"

namespace platform::tmpl::detail {

using FuncMap = std::map<std::string, Function, std::less<>>;

// Parses `text` as the template `name`: the file's own tree comes first, then
// one tree per define and block in it. Calls of functions that are neither
// built in nor in `funcs` are errors.
Result<std::vector<std::shared_ptr<Tree>>> Parse(std::string_view name, std::string_view text,
                                                 const FuncMap& funcs);

}  // namespace platform::tmpl::detail
