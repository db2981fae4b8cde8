#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/tmpl/escape.h"
#include "platform/tmpl/output.h"

namespace platform::tmpl::detail {

// One render: where the output goes and what `embed` includes.
struct Run {
  Out& out;
  const Value& values;
  const Instance* page = nullptr;  // bound to embed while a layout runs
  int depth = 0;
};

// Works out how each position of `inst` runs; once its escaping is done.
void Prepare(Instance& inst);

// Writes `inst` executed with `dot` to run.out.
Result<> Execute(Run& run, const Instance& inst, const Value& dot);

}  // namespace platform::tmpl::detail
