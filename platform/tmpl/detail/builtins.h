#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/tmpl/detail/ast.h"
#include "platform/tmpl/value.h"

// The functions every template may call, and the fields of times.
namespace platform::tmpl::detail {

// The built-in function `b`, called `name`, of evaluated arguments; and, or
// and embed evaluate their own and are not called here.
Result<Value> CallBuiltin(Builtin b, std::string_view name, std::span<const Value> args);

// A function of the template set: what it makes of a clock time is unknown,
// so handing it one ties the output to that very moment.
Result<Value> CallFunction(const Function& f, std::span<const Value> args);

// The field `name` of a time: Year, Month, Day, Hour, Minute or Second,
// noted as a clock read to that unit; none for other names.
std::optional<std::int64_t> TimePart(const Value& time, std::string_view name);

// "wrong number of args for NAME: want WANT got GOT".
std::string ArgCount(std::string_view name, std::string_view want, std::size_t got);

}  // namespace platform::tmpl::detail
