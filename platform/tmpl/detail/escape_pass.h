#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/tmpl/detail/ast.h"
#include "platform/tmpl/detail/context.h"
#include "platform/tmpl/detail/program.h"

namespace platform::tmpl::detail {

// A template escaped for one start context: its own copy of the nodes, with
// the escaping of every output position decided and every call resolved.
struct Instance {
  const Tree* tree = nullptr;
  EscapeContext end;  // the context the template leaves; while it is escaped, where it began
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
  const Instance& Get(const Tree& tree, EscapeContext start);
  // Calls `f` on every instance made so far.
  template <class F>
  void ForEach(F f) {
    for (auto& [key, inst] : instances_) f(*inst);
  }

 private:
  Result<EscapeContext> list(Instance& inst, std::vector<Node>& nodes, EscapeContext c);
  Result<EscapeContext> node(Instance& inst, Node& n, EscapeContext c);
  Result<EscapeContext> range(Instance& inst, Node& n, EscapeContext c);

  const TreeSet& trees_;
  std::map<std::pair<const Tree*, std::uint32_t>, std::unique_ptr<Instance>> instances_;
  std::vector<std::vector<EscapeContext>> loopExits_;
};

}  // namespace platform::tmpl::detail
