#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tmpl/detail/ast.h"
#include "platform/tmpl/detail/shortcuts.h"

namespace platform::tmpl::detail {

// One step of a template compiled for rendering: the static text before it,
// written as it is, then what it does. Steps run in order; If, With and Range
// run one of their two lists of steps.
struct Step {
  enum class Kind : std::uint8_t {
    Text,   // only the text: what ends a list
    Print,  // the pipeline's value, written through the node's escapers
    Set,    // a pipeline that only sets variables: {{$x := .a}}
    If,
    With,
    Range,
    Call,  // {{template}}
    Break,
    Continue,
  };
  Kind kind = Kind::Text;
  std::string_view text;        // in the program's texts
  const Node* node = nullptr;   // all but Text: its line, pipeline, escapers and callee
  std::vector<Step> body, alt;  // If, With, Range: the branches
  Shortcut shortcut;            // Print, If, With, Range
};

// The steps of one escaped template, with all their static texts in one
// piece of memory.
struct Program {
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::string texts;
  std::vector<Step> steps;
};

// Compiles the escaped nodes into `program`.
void Compile(const std::vector<Node>& nodes, Program& program);

}  // namespace platform::tmpl::detail
