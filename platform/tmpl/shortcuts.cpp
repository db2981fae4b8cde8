#include "platform/tmpl/detail/shortcuts.h"

#include <boost/container/static_vector.hpp>
#include <charconv>
#include <optional>

#include "platform/tmpl/detail/builtins.h"
#include "platform/tmpl/detail/escapers.h"
#include "platform/tmpl/detail/exec.h"

namespace platform::tmpl::detail {

namespace {

const Value kNull;

// The most arguments a function call's shortcut gives.
constexpr std::size_t kMostArgs = 3;

std::optional<Arg> argOf(const Operand& o) {
  if (o.kind == Operand::Kind::Literal) return Arg{{}, &o.literal};
  if (o.kind == Operand::Kind::Dot) return Arg{Path(-1, o.fields), nullptr};
  if (o.kind == Operand::Kind::Var) return Arg{Path(o.slot, o.fields), nullptr};
  return std::nullopt;
}

// The operands as args after those in `s`; false when one is neither a path nor a literal.
bool argsOf(std::span<const Operand> operands, Shortcut& s) {
  for (const Operand& o : operands) {
    auto a = argOf(o);
    if (!a) return false;
    s.args.push_back(*a);
  }
  return true;
}

// A path alone, or a function of the template set called with paths and
// literals, perhaps one piped in.
void planValue(const Pipe& p, Shortcut& s) {
  const std::vector<Command>& cmds = p.cmds;
  const Command& last = cmds.back();
  const Operand& head = last.operands[0];
  if (cmds.size() == 1 && last.operands.size() == 1 && head.kind != Operand::Kind::Func) {
    if (head.kind != Operand::Kind::Dot && head.kind != Operand::Kind::Var) return;
    s.kind = Shortcut::Kind::Path;
    argsOf(last.operands, s);
    return;
  }
  if (cmds.size() > 2 || head.kind != Operand::Kind::Func || !head.func || !head.fields.empty()) return;
  if (cmds.size() == 2 && cmds[0].operands.size() != 1) return;
  if (last.operands.size() - 1 + (cmds.size() - 1) > kMostArgs) return;
  // Piped, the value before the function comes last.
  if (!argsOf(std::span(last.operands).subspan(1), s) || (cmds.size() == 2 && !argsOf(cmds[0].operands, s))) {
    s.args.clear();
    return;
  }
  s.kind = Shortcut::Kind::Call;
  s.func = head.func;
  s.command = &last;
}

// `eq a b` or `ne a b` of paths and literals.
bool compareOf(const Pipe& p, Shortcut& s) {
  if (p.cmds.size() != 1) return false;
  const std::vector<Operand>& o = p.cmds[0].operands;
  if (o.size() != 3 || o[0].kind != Operand::Kind::Func || o[0].func || !o[0].fields.empty() ||
      (o[0].builtin != Builtin::Eq && o[0].builtin != Builtin::Ne)) {
    return false;
  }
  if (!argsOf(std::span(o).subspan(1), s)) {
    s.args.clear();
    return false;
  }
  s.kind = Shortcut::Kind::Compare;
  s.equal = o[0].builtin == Builtin::Eq;
  return true;
}

// Whether the escapers keep every TextFacts::kWord text as it is.
bool keepsWords(const KeptBytes& kept) {
  for (unsigned char c = 0; c < 128; ++c) {
    if (Unreserved(c) && !kept[c]) return false;
  }
  return true;
}

bool isEmbed(const Pipe& p) {
  return p.cmds.size() == 1 && p.cmds[0].operands.size() == 1 &&
         p.cmds[0].operands[0].kind == Operand::Kind::Func && p.cmds[0].operands[0].builtin == Builtin::Embed;
}

// The field `name` of records of the type of `record`.
[[gnu::always_inline]] inline const FieldRef* fieldOf(const Path& path, const Value& record,
                                                      const Name& name) {
  const FieldRef* f = path.seen.load(std::memory_order_relaxed);
  if (f && f->type == record.RecordType()) return f;
  const auto i = record.FieldIndex(name.text, name.hash);
  if (!i) return nullptr;
  f = &record.RecordType()->ref(*i);
  path.seen.store(f, std::memory_order_relaxed);
  return f;
}

// Where a path leads: a value, a field of a record or a part of a time.
struct Found {
  const Value* value = nullptr;     // the value, the record whose `field` it is or the time whose `part`
  const FieldRef* field = nullptr;  // null: `value` or `part` is what the path leads to
  std::optional<std::int64_t> part;
};

// Follows `path`; false when the path takes the general evaluation, which
// also reports what is wrong with it.
[[gnu::always_inline]] inline bool follow(const Path& path, const Scope& scope, Found& found) {
  const Value* v = path.slot < 0 ? &scope.dot : &scope.vars[static_cast<std::size_t>(path.slot)];
  const std::size_t n = path.fields.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Name& name = path.fields[k];
    if (v->kind() == Value::Kind::Map) {
      const Value* e = v->Find(name.text, name.hash);
      v = e ? e : &kNull;
      continue;
    }
    if (k + 1 != n) return false;
    if (v->kind() == Value::Kind::Record) {
      found.field = fieldOf(path, *v, name);
      if (!found.field) return false;
    } else if (v->kind() == Value::Kind::Time) {
      // Noted as the general way notes it.
      found.part = TimePart(*v, name.text);
      if (!found.part) return false;
    } else {
      return false;
    }
  }
  found.value = v;
  return true;
}

// Where an arg leads: its literal, or where its path leads.
bool follow(const Arg& arg, const Scope& scope, Found& found) {
  if (!arg.literal) return follow(arg.path, scope, found);
  found.value = arg.literal;
  return true;
}

// What `found` holds, as a value of its own.
Value valueOf(const Found& found) {
  if (found.part) return Value(*found.part);
  if (found.field) return found.value->FieldAt(found.field->index);
  return *found.value;
}

// The function's value.
Result<bool> call(const Shortcut& s, const Node& n, const Scope& scope, Value& result) {
  boost::container::static_vector<Value, kMostArgs> args;
  for (const Arg& a : s.args) {
    Found found;
    if (!follow(a, scope, found)) return false;
    args.push_back(valueOf(found));
  }
  auto r = CallFunction(*s.func, args);
  if (!r) {
    const Operand& fn = s.command->operands[0];
    return std::unexpected(ExecError(scope.tree, n.pipe->line, s.command->text,
                                     "error calling " + fn.name + ": " + r.error().Text()));
  }
  result = std::move(*r);
  return true;
}

[[gnu::always_inline]] inline void writeText(std::string& out, std::string_view text, std::uint8_t facts,
                                             const Shortcut& s, std::span<const Escaper> chain) {
  const bool kept = (facts & s.enough) != 0;
  if (!s.script) {
    if (kept)
      Append(out, text);
    else
      EscapeChain(out, text, chain);
  } else if (kept) {
    // A text as a JavaScript value is its string literal.
    out += '"';
    Append(out, text);
    out += '"';
  } else {
    EscapeValue(out, Value(text), chain);
  }
}

void writeValue(std::string& out, const Value& v, const Shortcut& s, std::span<const Escaper> chain) {
  if (v.IsText())
    writeText(out, v.AsText(), v.Facts(), s, chain);
  else
    EscapeValue(out, v, chain);
}

// Digits, a minus sign and the words true and false hold nothing HTML escaping
// replaces; in JavaScript they are no strings.
void writeInt(std::string& out, std::int64_t i, const Shortcut& s, std::span<const Escaper> chain) {
  if (s.script) return EscapeValue(out, Value(i), chain);
  char digits[20];
  const char* end = std::to_chars(digits, digits + sizeof digits, i).ptr;
  writeText(out, std::string_view(digits, end), TextFacts::kValid | TextFacts::kPlain, s, chain);
}

void write(std::string& out, const Found& found, const Shortcut& s, std::span<const Escaper> chain) {
  if (found.part) return writeInt(out, *found.part, s, chain);
  if (!found.field) return writeValue(out, *found.value, s, chain);
  const FieldView f = found.value->View(*found.field);
  switch (f.kind) {
    case FieldView::Kind::Text:
      return writeText(out, f.text, f.facts, s, chain);
    case FieldView::Kind::Int:
      return writeInt(out, f.i, s, chain);
    case FieldView::Kind::Bool:
      if (s.script) return EscapeValue(out, Value(f.b), chain);
      return writeText(out, f.b ? "true" : "false", TextFacts::kValid | TextFacts::kPlain, s, chain);
    case FieldView::Kind::Other:
      return EscapeValue(out, valueOf(found), chain);
  }
}

bool truth(const Found& found) {
  if (found.part) return *found.part != 0;
  if (!found.field) return found.value->Truth();
  const FieldView f = found.value->View(*found.field);
  switch (f.kind) {
    case FieldView::Kind::Text:
      return !f.text.empty();
    case FieldView::Kind::Int:
      return f.i != 0;
    case FieldView::Kind::Bool:
      return f.b;
    case FieldView::Kind::Other:
      break;
  }
  return valueOf(found).Truth();
}

// The page bound to embed, straight into the output rather than through a
// value of its own.
Result<bool> embed(Run& run) {
  if (!run.page) return false;
  const std::size_t mark = run.out.size();
  Run inner{run.out, run.values, nullptr, run.depth + 1, run.shortcuts};
  if (auto r = Execute(inner, *run.page, run.values); !r) {
    // The general way writes nothing of a page that fails.
    run.out.resize(mark);
    return std::unexpected(std::move(r.error()));
  }
  return true;
}

// The text an arg gives; false when it gives no text.
bool textOf(const Arg& arg, const Scope& scope, std::string_view& text) {
  Found found;
  if (!follow(arg, scope, found)) return false;
  if (found.part) return false;
  if (found.field) {
    const FieldView f = found.value->View(*found.field);
    text = f.text;
    return f.kind == FieldView::Kind::Text;
  }
  text = found.value->AsText();
  return found.value->IsText() || found.value->IsHTML();
}

}  // namespace

Shortcut PlanShortcut(const Node& n) {
  Shortcut s;
  // Variables are set the general way; a range sets its own.
  if (!n.pipe || (n.kind != Node::Kind::Range && !n.pipe->decl.empty())) return s;
  const Pipe& p = *n.pipe;
  switch (n.kind) {
    case Node::Kind::Action: {
      const std::vector<Escaper>& chain = n.escapers;
      // Comments take the general way.
      if (chain.empty() || chain[0] == Escaper::Drop) return s;
      if (isEmbed(p) && chain.size() == 1 && chain[0] == Escaper::HTML) {
        s.kind = Shortcut::Kind::Embed;
        return s;
      }
      std::vector<Escaper> kept = chain;
      if (chain[0] == Escaper::JSValue) {
        // A text in JavaScript is written quoted, and escaped as inside a string.
        s.script = true;
        kept[0] = Escaper::JSString;
        if (!KeptBy(std::span(kept).subspan(1))['"']) return s;
      }
      const bool html = chain.size() == 1 && (chain[0] == Escaper::HTML || chain[0] == Escaper::RCDATA);
      s.enough = html ? TextFacts::kPlain : 0;
      if (keepsWords(KeptBy(kept))) s.enough |= TextFacts::kWord;
      break;
    }
    case Node::Kind::If:
      if (compareOf(p, s)) return s;
      break;
    case Node::Kind::With:
    case Node::Kind::Range:
      break;
    default:
      return s;
  }
  planValue(p, s);
  return s;
}

Result<bool> QuickPrint(const Shortcut& s, const Node& n, const Scope& scope) {
  std::string& out = scope.run.out;
  switch (s.kind) {
    case Shortcut::Kind::Path: {
      Found found;
      if (!follow(s.args[0].path, scope, found)) return false;
      write(out, found, s, n.escapers);
      return true;
    }
    case Shortcut::Kind::Call: {
      Value v;
      auto done = call(s, n, scope, v);
      if (done && *done) writeValue(out, v, s, n.escapers);
      return done;
    }
    case Shortcut::Kind::Embed:
      return embed(scope.run);
    default:
      return false;
  }
}

Result<std::optional<bool>> QuickTest(const Shortcut& s, const Node& n, const Scope& scope) {
  switch (s.kind) {
    case Shortcut::Kind::Path: {
      Found found;
      if (!follow(s.args[0].path, scope, found)) return std::nullopt;
      return truth(found);
    }
    case Shortcut::Kind::Call: {
      Value v;
      auto done = call(s, n, scope, v);
      if (!done) return std::unexpected(std::move(done.error()));
      if (!*done) return std::nullopt;
      return v.Truth();
    }
    case Shortcut::Kind::Compare: {
      std::string_view a, b;
      if (!textOf(s.args[0], scope, a) || !textOf(s.args[1], scope, b)) return std::nullopt;
      return (a == b) == s.equal;
    }
    default:
      return std::nullopt;
  }
}

Result<const Value*> QuickValue(const Shortcut& s, const Node& n, const Scope& scope, Value& held) {
  switch (s.kind) {
    case Shortcut::Kind::Path: {
      Found found;
      if (!follow(s.args[0].path, scope, found)) return nullptr;
      if (!found.field && !found.part) return found.value;
      held = valueOf(found);
      return &held;
    }
    case Shortcut::Kind::Call: {
      auto done = call(s, n, scope, held);
      if (!done) return std::unexpected(std::move(done.error()));
      return *done ? &held : nullptr;
    }
    default:
      return nullptr;
  }
}

}  // namespace platform::tmpl::detail
