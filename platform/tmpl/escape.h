#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/tmpl/ast.h"
#include "platform/tmpl/program.h"

namespace platform::tmpl::detail {

// Where in an HTML document an output position lies.
enum class State : std::uint8_t {
  Text,
  Tag,
  AttrName,
  AfterName,
  BeforeValue,
  Attr,
  URL,
  JS,
  JSDqStr,
  JSSqStr,
  JSTemplate,
  JSRegexp,
  JSBlockCmt,
  JSLineCmt,
  CSS,
  CSSDqStr,
  CSSSqStr,
  CSSDqURL,
  CSSSqURL,
  CSSURL,
  CSSBlockCmt,
  HTMLCmt,
  RCDATA,
  Dead,  // after {{break}} or {{continue}}: nothing here is reached
};
enum class Delim : std::uint8_t { None, Double, Single, Space };
enum class URLPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JSCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  URLPart url = URLPart::None;
  JSCtx js = JSCtx::Regexp;
  std::uint8_t attr = 0;  // AttrType of the attribute being read
  Element element = Element::None;

  std::uint32_t Key() const {
    return static_cast<std::uint32_t>(state) | static_cast<std::uint32_t>(delim) << 8 |
           static_cast<std::uint32_t>(url) << 11 | static_cast<std::uint32_t>(js) << 14 |
           static_cast<std::uint32_t>(attr) << 17 | static_cast<std::uint32_t>(element) << 20;
  }
  friend bool operator==(const Context&, const Context&) = default;
};

// Words for a context in messages: "URL in a double-quoted attribute".
std::string Describe(const Context& c);

// A template escaped for one start context: its own copy of the nodes, with
// the escaping of every output position decided and every call resolved.
struct Instance {
  const Tree* tree = nullptr;
  Context end;  // the context the template leaves; while it is escaped, where it began
  std::vector<Node> nodes;
  std::optional<Error> error;  // a fault found in it or in a template it calls
  Program program;             // the nodes compiled, once the whole set is escaped
  bool busy = false;
  bool reentered = false;
  mutable std::atomic<std::size_t> sizeHint{0};  // bytes of its last render
};

using TreeSet = std::map<std::string, std::shared_ptr<Tree>, std::less<>>;

// Escapes templates on demand, one instance per (template, start context);
// owns the instances.
class EscapePass {
 public:
  explicit EscapePass(const TreeSet& trees) : trees_(trees) {}

  // The instance of `tree` started in `start`; a fault is kept in its error.
  const Instance& Get(const Tree& tree, Context start);
  // Calls `f` on every instance made so far.
  template <class F>
  void ForEach(F f) {
    for (auto& [key, inst] : instances_) f(*inst);
  }

 private:
  Result<Context> list(Instance& inst, std::vector<Node>& nodes, Context c);
  Result<Context> node(Instance& inst, Node& n, Context c);
  Result<Context> range(Instance& inst, Node& n, Context c);

  const TreeSet& trees_;
  std::map<std::pair<const Tree*, std::uint32_t>, std::unique_ptr<Instance>> instances_;
  std::vector<std::vector<Context>> loopExits_;
};

}  // namespace platform::tmpl::detail
