#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/tmpl/value.h"

// The parse tree of a template, and what the escaping pass adds to its copy
// of it for one start context.
namespace platform::tmpl::detail {

enum class Builtin : std::uint8_t { None, Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not, Len, Index, Print, Embed };

// One step of the escaping chosen for an output position.
enum class Escaper : std::uint8_t {
  HTML,          // element text: trusted HTML passes unchanged
  RCDATA,        // text of title and textarea, and quoted attribute values
  Unquoted,      // unquoted attribute value
  Name,          // a whole attribute name
  URLFilter,     // refuses schemes other than http, https and mailto
  URLInScheme,   // inside a URL's scheme part: refuses a value that could end the scheme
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

struct Pipe;

// A field or map key a template reads, hashed once.
struct Name {
  explicit Name(std::string n) : text(std::move(n)), hash(NameHash(text)) {}
  std::string text;
  std::uint64_t hash;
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
  std::vector<Name> fields;  // the chain after the operand: .a.B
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

}  // namespace platform::tmpl::detail
