#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/tmpl/value.h"

namespace platform::tmpl {

// A template function: takes the evaluated arguments, returns a value or an error.
using Function = std::function<Result<Value>(std::span<const Value> args)>;

namespace detail {

enum class Builtin : std::uint8_t { None, Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not, Len, Index, Print, Embed };

// One step of the escaping chosen for an output position.
enum class Escaper : std::uint8_t {
  HTML,          // element text: trusted HTML passes unchanged
  RCDATA,        // text of title and textarea, and quoted attribute values
  Unquoted,      // unquoted attribute value
  Name,          // tag or attribute name
  URLFilter,     // refuses schemes other than http, https and mailto
  URLNormalize,  // URL in its path: keeps reserved characters
  URLEscape,     // URL query or fragment part: encodes reserved characters
  JSValue,       // a JavaScript expression
  JSString,      // inside a JavaScript quoted string
  JSTemplate,    // inside a JavaScript template literal
  JSRegexp,      // inside a JavaScript regular expression literal
  CSSValue,      // a CSS value: refuses anything that could break out
  CSSString,     // inside a CSS quoted string
  Drop,          // inside a comment: nothing is written
};

// What a chain of escaping steps leaves exactly as it is, whatever surrounds
// it: texts made only of that are copied to the output without the steps.
struct Kept {
  std::array<bool, 128> ascii = filled();  // the ASCII byte b
  bool high = true;                        // valid UTF-8 sequences
  bool separators = true;                  // U+2028 and U+2029, when `high`
  bool empty = true;                       // the empty text

  static constexpr std::array<bool, 128> filled() {
    std::array<bool, 128> all{};
    all.fill(true);
    return all;
  }
};

struct Pipe;

// A field name in a chain, remembering the field it last read, so that later
// renders of records of that type skip the search.
struct FieldName {
  std::string name;
  KeyCode code;  // as a map key
  mutable std::atomic<const FieldAccess*> seen{nullptr};

  explicit FieldName(std::string n) : name(std::move(n)), code(CodeOf(name)) {}
  FieldName(const FieldName& o) : name(o.name), code(o.code), seen(o.seen.load(std::memory_order_relaxed)) {}
  FieldName& operator=(const FieldName& o) {
    name = o.name;
    code = o.code;
    seen.store(o.seen.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
};

struct Operand {
  enum class Kind : std::uint8_t { Dot, Var, Literal, Nil, Func, Pipe };
  Kind kind = Kind::Dot;
  Builtin builtin = Builtin::None;
  int slot = 0;
  const Function* func = nullptr;
  std::string name;  // of a function or variable
  Value literal;
  std::shared_ptr<const Pipe> pipe;
  std::vector<FieldName> fields;  // the chain after the operand: .a.B
};

struct Command {
  std::vector<Operand> operands;
  std::string text;  // as written, for messages
};

struct Pipe {
  int line = 0;
  std::vector<int> decl;  // variable slots the result goes to
  std::vector<Command> cmds;
};

struct Instance;

struct Node {
  enum class Kind : std::uint8_t { Text, Action, If, With, Range, Template, Break, Continue };
  Kind kind = Kind::Text;
  int line = 0;
  std::shared_ptr<const std::string> source;  // Text: as written
  std::string text;                           // Text: as written out; Template: the name called
  std::shared_ptr<const Pipe> pipe;
  std::vector<Escaper> escapers;     // Action
  std::vector<Node> body, alt;       // If, With, Range: the branches
  const Instance* target = nullptr;  // Template
};

// The pipeline as written, for messages: ".a | f 1".
std::string PipeText(const Pipe& p);

// One parsed template: a file or a define.
struct Tree {
  std::string name;
  std::vector<Node> root;
  int slots = 1;  // variables, $ included
  bool file = false;
  bool Empty() const;
};

}  // namespace detail
}  // namespace platform::tmpl
