#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/tmpl/detail/ast.h"
#include "platform/tmpl/value.h"

// Quicker ways to run the commonest steps, beside the general evaluation in
// exec.cpp: a pipeline that reads a path, compares two or calls a function of
// them finds its values where they lie instead of copying them through each
// command; a text is written as it is where its escaping would change nothing;
// the layout's page is rendered straight into the output. Each gives the
// bytes, errors and clock reads the general evaluation gives, or declines
// before doing anything it would notice, and the general evaluation runs the
// step. Engine::SetShortcuts(false) turns them all off.
namespace platform::tmpl::detail {

struct Run;

// The dot or a variable, then map keys, and last perhaps a record's field or
// a part of a time: .a.b, $x.Title, .now.Year.
struct Path {
  Path() = default;
  Path(int s, std::span<const Name> f) : slot(s), fields(f) {}
  // A copy finds its record field afresh.
  Path(const Path& o) : slot(o.slot), fields(o.fields) {}
  Path& operator=(const Path& o) {
    slot = o.slot;
    fields = o.fields;
    return *this;
  }

  int slot = -1;  // -1: the dot
  std::span<const Name> fields;
  // The record field the last name found last: renders of records of that
  // type skip the search.
  mutable std::atomic<const FieldRef*> seen{nullptr};
};

// A path, or a literal when `literal` is set.
struct Arg {
  Path path;
  const Value* literal = nullptr;
};

// What a step's shortcut knows of it, worked out once when it is compiled.
struct Shortcut {
  enum class Kind : std::uint8_t {
    None,
    Path,     // the pipeline reads args[0]
    Call,     // the pipeline calls `func` with `args`: f a b, or a | f
    Compare,  // If: eq (`equal`) or ne of args[0] and args[1]
    Embed,    // Print: {{embed}} into element text
  };
  Kind kind = Kind::None;
  std::vector<Arg> args;
  const Function* func = nullptr;
  const Command* command = nullptr;  // Call: the function's, for messages
  bool equal = false;
  // Print: texts with one of these TextFacts are known to come out of the
  // escapers as they are.
  std::uint8_t enough = 0;
  bool script = false;  // a JavaScript value: texts are written quoted
};

// The shortcut of the step of `n`, when it has one.
Shortcut PlanShortcut(const Node& n);

// What a shortcut sees of the render.
struct Scope {
  Run& run;
  const std::string& tree;  // the template's name, for messages
  const Value& dot;
  std::span<const Value> vars;
};

// Writes the value of a Print step `n`; false leaves the step to the general way.
Result<bool> QuickPrint(const Shortcut& s, const Node& n, const Scope& scope);
// The truth of an If step's pipeline; none leaves the step to the general way.
Result<std::optional<bool>> QuickTest(const Shortcut& s, const Node& n, const Scope& scope);
// The value of a With or Range step's pipeline, in the render's values or
// made in `held`; null leaves the step to the general way.
Result<const Value*> QuickValue(const Shortcut& s, const Node& n, const Scope& scope, Value& held);

}  // namespace platform::tmpl::detail
