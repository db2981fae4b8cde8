#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/tmpl/ast.h"

namespace platform::tmpl::detail {

// One side of the eq or ne that an If compares in place: a literal, or a
// path of `count` names from the dot (slot -1) or a variable.
struct Side {
  const Value* literal = nullptr;
  std::int32_t slot = -1;
  std::uint32_t count = 0;
  const FieldName* fields = nullptr;
};

// An operand as a Side, when it is a path or a literal.
std::optional<Side> SideOf(const Operand& o);

// One step of a template compiled for rendering, run one after the other
// unless a step jumps. The static text before a step is written as it starts.
//
//   {{if c}} A {{else}} B {{end}}     If(alt: B) A Jump(end) B
//   {{with v}} A {{else}} B {{end}}   With(alt: B) A EndWith(end) B
//   {{range v}} A {{else}} B {{end}}  Range(alt: B, end) A Next B
//
// With and Range keep a frame while their first branch runs: the dot they
// replace, and for Range where the iteration is.
struct Op {
  enum class Code : std::uint8_t {
    Text,    // only the static text
    Action,  // a value printed through the node's escapers
    Field,   // an Action with a path of at most one field
    If,
    With,
    EndWith,
    Range,
    Next,  // the end of a range body: the next element, or past the range
    Jump,
    Template,
    Embed,  // the page, straight into element text
    Break,
    Continue,
  };
  // How an Action writes its value.
  enum class Mode : std::uint8_t {
    Chain,    // the escapers, with the shortcuts below
    General,  // no escaping, or a JavaScript value: through the value's own printing
    Drop,     // inside a comment
    None,     // a declaration: nothing is printed
  };

  Code code = Code::Text;
  Mode mode = Mode::None;
  bool html = false;        // the chain is HTML escaping alone
  std::uint8_t enough = 0;  // Chain mode and script: TextFacts of a text that comes out as it is
  bool trusted = false;     // trusted HTML skips the first escaper
  // General mode with a JavaScript value first: a text the rest keeps, as
  // `kept` tells, is written quoted as it is.
  bool script = false;
  // When `path`, the pipeline only reads the dot (slot -1) or a variable and
  // then `count` map keys or record fields, the names at `fields`: renders
  // follow it without the general evaluation.
  bool path = false;
  bool call = false;  // the pipeline calls one user function: If and Action
  // If, With and Action: the pipeline is only this user function, called
  // without arguments; or, when `piped`, an Action's path at slot, count and
  // fields piped into it, as in {{.text | noescape}}.
  const Function* func = nullptr;
  bool piped = false;
  // If: the pipeline is eq (`equal`) or ne of these two paths or literals,
  // compared in place when both are texts.
  const Side* sides = nullptr;
  bool equal = false;
  std::int32_t slot = -1;
  std::uint32_t count = 0;
  std::uint32_t alt = 0;       // If, With, Range: where the other branch starts
  std::uint32_t end = 0;       // Range, Next, EndWith, Jump: where the steps after them start
  std::uint32_t size = 0;      // of the static text
  const char* text = nullptr;  // with Program::kPad bytes to spare after it
  const FieldName* fields = nullptr;
  const Kept* kept = nullptr;  // Action in Chain mode: what the chain leaves as it is
  const Node* node = nullptr;  // for the general way and for messages
};

// An instance's steps, with every static text in one buffer and some bytes
// to spare after each, so that short texts are copied in whole blocks.
struct Program {
  static constexpr std::size_t kPad = 32;

  std::vector<Op> ops;
  std::vector<Kept> kept;
  std::vector<Side> sides;  // two per comparing If
  std::string texts;
  std::size_t depth = 0;  // the most frames kept at once
};

}  // namespace platform::tmpl::detail
