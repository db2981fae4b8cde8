#include "platform/tmpl/detail/exec.h"

#include <boost/container/small_vector.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/tmpl/detail/builtins.h"
#include "platform/tmpl/detail/escapers.h"

namespace platform::tmpl::detail {

namespace {

constexpr int kMaxDepth = 1000;

// What running steps tells the steps around them: go on, leave or restart
// the innermost range, or stop at a fault, which the Exec keeps.
enum class Flow { Next, Break, Continue, Failed };

// Runs the steps of one template with its own variables: the general
// evaluation, in which every command makes or copies a Value of its own and
// every step writes through the escaping chosen for its place. A step with a
// shortcut takes it first when the render allows (shortcuts.h).
class Exec {
 public:
  Exec(Run& run, const Instance& inst) : run_(run), inst_(inst), vars_(inst.tree->slots) {}

  Result<> Start(const Value& dot) {
    vars_[0] = dot;
    if (steps(inst_.program.steps, dot) == Flow::Failed) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  Error fault(int line, std::string_view at, std::string_view message) const {
    return ExecError(inst_.tree->name, line, at, message);
  }
  Flow failed(Error e) {
    error_ = std::move(e);
    return Flow::Failed;
  }

  Scope scope(const Value& dot) const {
    return {run_, inst_.tree->name, dot, std::span<const Value>(vars_.data(), vars_.size())};
  }

  // Runs each step after its static text.
  Flow steps(const std::vector<Step>& list, const Value& dot) {
    const Scope here = scope(dot);
    for (const Step& s : list) {
      Append(run_.out, s.text);
      Flow flow = Flow::Next;
      switch (s.kind) {
        case Step::Kind::Text:
          break;
        case Step::Kind::Print:
          flow = print(s, here);
          break;
        case Step::Kind::Set:
          flow = set(s, dot);
          break;
        case Step::Kind::If:
          flow = branch(s, here);
          break;
        case Step::Kind::With:
          flow = with(s, here);
          break;
        case Step::Kind::Range:
          flow = range(s, here);
          break;
        case Step::Kind::Call:
          flow = callTemplate(*s.node, dot);
          break;
        case Step::Kind::Break:
          return Flow::Break;
        case Step::Kind::Continue:
          return Flow::Continue;
      }
      if (flow != Flow::Next) return flow;
    }
    return Flow::Next;
  }

  Flow print(const Step& s, const Scope& here) {
    if (run_.shortcuts) {
      auto done = QuickPrint(s.shortcut, *s.node, here);
      if (!done) return failed(std::move(done.error()));
      if (*done) return Flow::Next;
    }
    auto v = pipe(*s.node->pipe, here.dot);
    if (!v) return failed(std::move(v.error()));
    EscapeValue(run_.out, *v, s.node->escapers);
    return Flow::Next;
  }

  Flow set(const Step& s, const Value& dot) {
    auto v = pipe(*s.node->pipe, dot);
    return v ? Flow::Next : failed(std::move(v.error()));
  }

  // {{if}}: one branch or the other, with the same dot.
  Flow branch(const Step& s, const Scope& here) {
    const Value& dot = here.dot;
    if (run_.shortcuts) {
      auto yes = QuickTest(s.shortcut, *s.node, here);
      if (!yes) return failed(std::move(yes.error()));
      if (*yes) return steps(**yes ? s.body : s.alt, dot);
    }
    auto v = pipe(*s.node->pipe, dot);
    if (!v) return failed(std::move(v.error()));
    return steps(v->Truth() ? s.body : s.alt, dot);
  }

  // {{with}}: the first branch with the value as the dot, or the other.
  Flow with(const Step& s, const Scope& here) {
    const Value& dot = here.dot;
    Value held;
    if (run_.shortcuts) {
      auto v = QuickValue(s.shortcut, *s.node, here, held);
      if (!v) return failed(std::move(v.error()));
      if (*v) return (*v)->Truth() ? steps(s.body, **v) : steps(s.alt, dot);
    }
    auto v = pipe(*s.node->pipe, dot);
    if (!v) return failed(std::move(v.error()));
    return v->Truth() ? steps(s.body, *v) : steps(s.alt, dot);
  }

  // {{range}}: the body once per element, or the other branch when there is none.
  Flow range(const Step& s, const Scope& here) {
    const Value& dot = here.dot;
    const Pipe& p = *s.node->pipe;
    Value held;
    const Value* v = nullptr;
    if (run_.shortcuts) {
      auto quick = QuickValue(s.shortcut, *s.node, here, held);
      if (!quick) return failed(std::move(quick.error()));
      v = *quick;
    }
    if (!v) {
      // The range sets its variables itself, per element.
      auto r = pipe(p, dot, false);
      if (!r) return failed(std::move(r.error()));
      held = std::move(*r);
      v = &held;
    }
    const int keySlot = p.decl.size() == 2 ? p.decl[0] : -1;
    const int elemSlot = p.decl.empty() ? -1 : p.decl.back();
    bool any = false;
    Flow flow = Flow::Next;
    // Runs the body for one element; false once the range is to end.
    const auto each = [&](auto key, const Value& elem) {
      any = true;
      if (keySlot >= 0) vars_[keySlot] = key();
      if (elemSlot >= 0) vars_[elemSlot] = elem;
      flow = steps(s.body, elem);
      return flow != Flow::Break && flow != Flow::Failed;
    };
    switch (v->kind()) {
      case Value::Kind::List: {
        const List& list = v->AsList();
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (!each([i] { return Value(static_cast<std::int64_t>(i)); }, list[i])) break;
        }
        break;
      }
      case Value::Kind::Map:
        for (const auto& [key, elem] : v->AsMap()) {
          if (!each([&key] { return Value(key); }, elem)) break;
        }
        break;
      case Value::Kind::IntMap:
        for (const auto& [key, elem] : v->AsIntMap()) {
          if (!each([key] { return Value(key); }, Value(elem))) break;
        }
        break;
      case Value::Kind::Int:
        for (std::int64_t i = 0; i < v->AsInt(); ++i) {
          if (!each([i] { return Value(i); }, Value(i))) break;
        }
        break;
      case Value::Kind::Stream:
        for (std::int64_t i = 0;; ++i) {
          Result<std::optional<Value>> elem = v->Take();
          if (!elem) return failed(fault(p.line, PipeText(p), elem.error().Text()));
          if (!*elem || !each([i] { return Value(i); }, **elem)) break;
        }
        break;
      case Value::Kind::Null:
        break;
      default:
        return failed(fault(p.line, PipeText(p), "range can't iterate over " + v->Print()));
    }
    if (flow == Flow::Failed) return flow;
    if (!any) return steps(s.alt, dot);
    return Flow::Next;
  }

  // {{template}}: the callee with its own variables.
  Flow callTemplate(const Node& n, const Value& dot) {
    Value arg;
    if (n.pipe) {
      auto v = pipe(*n.pipe, dot);
      if (!v) return failed(std::move(v.error()));
      arg = std::move(*v);
    }
    if (run_.depth >= kMaxDepth) {
      return failed(fault(n.line, "template \"" + n.text + "\"",
                          "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")"));
    }
    ++run_.depth;
    auto r = Execute(run_, *n.target, arg);
    --run_.depth;
    return r ? Flow::Next : failed(std::move(r.error()));
  }

  // `assign`: the pipeline's variables take its value.
  Result<Value> pipe(const Pipe& p, const Value& dot, bool assign = true) {
    Value v;
    for (std::size_t k = 0; k < p.cmds.size(); ++k) {
      auto next = command(p.cmds[k], p.line, dot, k > 0 ? &v : nullptr);
      if (!next) return next;
      v = std::move(*next);
    }
    if (assign) {
      for (int slot : p.decl) vars_[slot] = v;
    }
    return v;
  }

  // `piped`: the value of the command before, which a function gets last.
  Result<Value> command(const Command& c, int line, const Value& dot, const Value* piped) {
    const Operand& head = c.operands[0];
    if (head.kind == Operand::Kind::Func && head.fields.empty())
      return call(head, std::span(c.operands).subspan(1), c, line, dot, piped);
    return operand(head, c, line, dot);
  }

  Result<Value> operand(const Operand& o, const Command& c, int line, const Value& dot) {
    Value v;
    switch (o.kind) {
      case Operand::Kind::Dot:
        v = dot;
        break;
      case Operand::Kind::Var:
        v = vars_[o.slot];
        break;
      case Operand::Kind::Literal:
        return o.literal;
      case Operand::Kind::Nil:
        return Value();
      case Operand::Kind::Func: {
        // A function as an argument, or with fields after it: called without arguments.
        auto r = call(o, {}, c, line, dot, nullptr);
        if (!r) return r;
        v = std::move(*r);
        break;
      }
      case Operand::Kind::Pipe: {
        auto r = pipe(*o.pipe, dot);
        if (!r) return r;
        v = std::move(*r);
        break;
      }
    }
    for (const Name& name : o.fields) {
      auto next = field(v, name, c, line);
      if (!next) return next;
      v = std::move(*next);
    }
    return v;
  }

  Result<Value> field(const Value& v, const Name& name, const Command& c, int line) const {
    switch (v.kind()) {
      case Value::Kind::Map: {
        const Value* e = v.Find(name.text, name.hash);
        return e ? *e : Value();
      }
      case Value::Kind::Record: {
        const auto i = v.FieldIndex(name.text, name.hash);
        if (!i) {
          return std::unexpected(fault(
              line, c.text, "can't evaluate field " + name.text + " in type " + std::string(v.RecordName())));
        }
        return v.FieldAt(*i);
      }
      case Value::Kind::Time:
        if (const auto part = TimePart(v, name.text)) return Value(*part);
        break;
      case Value::Kind::Null:
        return std::unexpected(fault(line, c.text, "nil pointer evaluating ." + name.text));
      default:
        break;
    }
    return std::unexpected(
        fault(line, c.text, "can't evaluate field " + name.text + " in type " + std::string(v.TypeName())));
  }

  // Calls `fn` with the values of `args` and then `piped`.
  Result<Value> call(const Operand& fn, std::span<const Operand> args, const Command& c, int line,
                     const Value& dot, const Value* piped) {
    const std::size_t given = args.size() + (piped ? 1 : 0);
    const auto refused = [&](const std::string& why) {
      return std::unexpected(fault(line, c.text, "error calling " + fn.name + ": " + why));
    };
    if (fn.builtin == Builtin::And || fn.builtin == Builtin::Or) {
      if (given == 0) return refused(ArgCount(fn.name, "at least 1", 0));
      // Arguments are evaluated only as far as the result needs them.
      for (std::size_t i = 0; i < args.size(); ++i) {
        auto v = operand(args[i], c, line, dot);
        if (!v) return v;
        const bool last = i + 1 == args.size() && !piped;
        if (last || (fn.builtin == Builtin::And ? !v->Truth() : v->Truth())) return v;
      }
      return *piped;
    }
    if (fn.builtin == Builtin::Embed) {
      if (given != 0) return refused(ArgCount(fn.name, "0", given));
      return embedded(line, c.text);
    }
    boost::container::small_vector<Value, 4> values;
    for (const Operand& a : args) {
      auto v = operand(a, c, line, dot);
      if (!v) return v;
      values.push_back(std::move(*v));
    }
    if (piped) values.push_back(*piped);
    auto r = fn.func ? CallFunction(*fn.func, values) : CallBuiltin(fn.builtin, fn.name, values);
    if (!r) return refused(r.error().Text());
    return r;
  }

  // The page bound to embed, rendered.
  Result<Value> embedded(int line, const std::string& text) {
    const Instance* page = run_.page;
    if (!page) return std::unexpected(fault(line, text, "error calling embed: layout called unexpectedly."));
    std::string html;
    html.reserve(page->sizeHint.load(std::memory_order_relaxed));
    // Inside the page, embed has nothing to include.
    Run inner{html, run_.values, nullptr, run_.depth + 1, run_.shortcuts};
    if (auto r = Execute(inner, *page, run_.values); !r) return std::unexpected(std::move(r.error()));
    return Value::HTML(std::move(html));
  }

  Run& run_;
  const Instance& inst_;
  boost::container::small_vector<Value, 8> vars_;  // by slot; $ is the first
  std::optional<Error> error_;                     // the fault that stopped the steps
};

}  // namespace

Result<> Execute(Run& run, const Instance& inst, const Value& dot) { return Exec(run, inst).Start(dot); }

Error ExecError(const std::string& name, int line, std::string_view at, std::string_view message) {
  return Error("template: " + name + ":" + std::to_string(line) + ": executing \"" + name + "\" at <" +
               std::string(at) + ">: " + std::string(message));
}

}  // namespace platform::tmpl::detail
