#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/tmpl/detail/escape_pass.h"
#include "platform/tmpl/value.h"

namespace platform::tmpl::detail {

// One render: where the output goes and what `embed` includes.
struct Run {
  std::string& out;
  const Value& values;
  const Instance* page = nullptr;  // bound to embed while a layout runs
  int depth = 0;                   // templates entered
  bool shortcuts = true;           // whether the steps that have a shortcut take it
};

// Writes `inst` executed with `dot` to run.out.
Result<> Execute(Run& run, const Instance& inst, const Value& dot);

// A fault while the template `name` runs, at line `line` in the command `at`.
Error ExecError(const std::string& name, int line, std::string_view at, std::string_view message);

}  // namespace platform::tmpl::detail
