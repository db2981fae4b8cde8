#pragma once

#include <string>

#include "platform/base/error.h"
#include "platform/tmpl/escape.h"

namespace platform::tmpl::detail {

// One render: where the output goes and what `embed` includes.
struct Run {
  std::string& out;
  const Value& values;
  const Instance* page = nullptr;  // bound to embed while a layout runs
  int depth = 0;
};

// Writes `inst` executed with `dot` to run.out.
Result<> Execute(Run& run, const Instance& inst, const Value& dot);

// Writes `v` through the escaping `chain`.
void Emit(std::string& out, const Value& v, const std::vector<Escaper>& chain);

}  // namespace platform::tmpl::detail
