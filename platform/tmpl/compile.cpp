#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tmpl/exec.h"
#include "platform/tmpl/sanitize.h"

namespace platform::tmpl::detail {

namespace {

bool isEmbed(const Pipe& p) {
  return p.decl.empty() && p.cmds.size() == 1 && p.cmds[0].operands.size() == 1 &&
         p.cmds[0].operands[0].kind == Operand::Kind::Func && p.cmds[0].operands[0].builtin == Builtin::Embed;
}

// Marks a pipeline that calls one user function, for invoke: `f a b`, or
// `a | f` with a lone operand piped into a function that reads no field of
// its result.
void callOf(const Pipe& p, Op& op) {
  if (!p.decl.empty() || p.cmds.empty() || p.cmds.size() > 2) return;
  const Operand& head = p.cmds.back().operands[0];
  if (head.kind != Operand::Kind::Func) return;
  if (p.cmds.size() == 2) {
    const std::vector<Operand>& first = p.cmds[0].operands;
    op.call = head.func != nullptr && head.fields.empty() && first.size() == 1 &&
              first[0].kind != Operand::Kind::Func;
    return;
  }
  op.call = head.func != nullptr;
}

// Whether the chain keeps every TextFacts::kWord text as it is.
bool keepsWords(const Kept& kept) {
  for (unsigned c = 0; c < 128; ++c) {
    if (Unreserved(static_cast<unsigned char>(c)) && !kept.ascii[c]) return false;
  }
  return true;
}

// Marks a pipeline that is a lone user function: `version`.
void aloneOf(const Pipe& p, Op& op) {
  if (!p.decl.empty() || p.cmds.size() != 1 || p.cmds[0].operands.size() != 1) return;
  const Operand& o = p.cmds[0].operands[0];
  if (o.kind == Operand::Kind::Func && o.fields.empty()) op.func = o.func;
}

// Marks a path piped into a user function: `.text | noescape`.
void pipedOf(const Pipe& p, Op& op) {
  if (!op.call || p.cmds.size() != 2) return;
  const Operand& head = p.cmds[1].operands[0];
  const Operand& arg = p.cmds[0].operands[0];
  if (p.cmds[1].operands.size() != 1 || (arg.kind != Operand::Kind::Dot && arg.kind != Operand::Kind::Var))
    return;
  op.func = head.func;
  op.piped = true;
  op.slot = arg.kind == Operand::Kind::Var ? arg.slot : -1;
  op.count = static_cast<std::uint32_t>(arg.fields.size());
  op.fields = arg.fields.data();
}

// The two sides of `eq a b` or `ne a b` of paths and literals; `equal`
// tells which of the two it is.
std::optional<std::array<Side, 2>> compareOf(const Pipe& p, bool& equal) {
  if (!p.decl.empty() || p.cmds.size() != 1) return std::nullopt;
  const std::vector<Operand>& o = p.cmds[0].operands;
  if (o.size() != 3 || o[0].kind != Operand::Kind::Func || o[0].func || !o[0].fields.empty() ||
      (o[0].builtin != Builtin::Eq && o[0].builtin != Builtin::Ne)) {
    return std::nullopt;
  }
  const auto a = SideOf(o[1]), b = SideOf(o[2]);
  if (!a || !b) return std::nullopt;
  equal = o[0].builtin == Builtin::Eq;
  return std::array<Side, 2>{*a, *b};
}

// Sets the op's path when the pipeline is one.
void pathOf(const Pipe& p, Op& op) {
  if (p.cmds.size() != 1 || p.cmds[0].operands.size() != 1) return;
  const Operand& o = p.cmds[0].operands[0];
  if (o.kind != Operand::Kind::Dot && o.kind != Operand::Kind::Var) return;
  op.path = true;
  op.slot = o.kind == Operand::Kind::Var ? o.slot : -1;
  op.count = static_cast<std::uint32_t>(o.fields.size());
  op.fields = o.fields.data();
}

// Turns nodes into ops. Texts are gathered first, with the op each goes
// before; they and the kept sets are placed once all are known.
class Compiler {
 public:
  explicit Compiler(Program& p) : p_(p) {}

  void Run(const std::vector<Node>& nodes) {
    text(list(nodes, 0));
    std::size_t size = 0;
    for (const auto& [at, piece] : texts_) size += piece.size() + Program::kPad;
    p_.texts.reserve(size);
    std::vector<std::size_t> offsets;
    for (const auto& [at, piece] : texts_) {
      offsets.push_back(p_.texts.size());
      p_.texts += piece;
      p_.texts.append(Program::kPad, '\0');
    }
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      Op& op = p_.ops[texts_[i].first];
      op.text = p_.texts.data() + offsets[i];
      op.size = static_cast<std::uint32_t>(texts_[i].second.size());
    }
    p_.kept.reserve(kept_.size());
    for (const auto& [at, kept] : kept_) {
      p_.kept.push_back(kept);
      p_.ops[at].kept = &p_.kept.back();
    }
    p_.sides.reserve(2 * sides_.size());
    for (const auto& [at, sides] : sides_) {
      p_.ops[at].sides = p_.sides.data() + p_.sides.size();
      p_.sides.insert(p_.sides.end(), sides.begin(), sides.end());
    }
  }

 private:
  // A text op for what ends a branch.
  void text(std::string rest) {
    if (rest.empty()) return;
    texts_.emplace_back(p_.ops.size(), std::move(rest));
    p_.ops.push_back(Op{});
  }

  // An op that closes a branch, writing the branch's last text first.
  std::size_t close(Op::Code code, std::string rest) {
    const std::size_t at = p_.ops.size();
    if (!rest.empty()) texts_.emplace_back(at, std::move(rest));
    Op op;
    op.code = code;
    p_.ops.push_back(op);
    return at;
  }

  // Adds the ops of `nodes`, inside `depth` frames; the text after the last
  // op comes back, for the caller to place where the branch ends.
  std::string list(const std::vector<Node>& nodes, std::size_t depth) {
    std::string pending;  // static text for the next op at this level
    for (const Node& n : nodes) {
      if (n.kind == Node::Kind::Text) {
        pending += n.text;
        continue;
      }
      const std::size_t at = p_.ops.size();
      if (!pending.empty()) texts_.emplace_back(at, std::move(pending));
      pending.clear();
      Op op;
      op.node = &n;
      const auto here = [this] { return static_cast<std::uint32_t>(p_.ops.size()); };
      switch (n.kind) {
        case Node::Kind::Text:
          break;
        case Node::Kind::Action:
          action(n, op);
          p_.ops.push_back(op);
          break;
        case Node::Kind::If: {
          op.code = Op::Code::If;
          // Declarations are assigned by the general evaluation.
          if (n.pipe->decl.empty()) pathOf(*n.pipe, op);
          callOf(*n.pipe, op);
          aloneOf(*n.pipe, op);
          if (const auto sides = compareOf(*n.pipe, op.equal)) sides_.emplace_back(at, *sides);
          p_.ops.push_back(op);
          std::string rest = list(n.body, depth);
          if (n.alt.empty()) {
            text(std::move(rest));
            p_.ops[at].alt = here();
            break;
          }
          const std::size_t jump = close(Op::Code::Jump, std::move(rest));
          p_.ops[at].alt = here();
          text(list(n.alt, depth));
          p_.ops[jump].end = here();
          break;
        }
        case Node::Kind::With: {
          op.code = Op::Code::With;
          if (n.pipe->decl.empty()) pathOf(*n.pipe, op);
          aloneOf(*n.pipe, op);
          p_.ops.push_back(op);
          p_.depth = std::max(p_.depth, depth + 1);
          const std::size_t end = close(Op::Code::EndWith, list(n.body, depth + 1));
          p_.ops[at].alt = here();
          text(list(n.alt, depth));
          p_.ops[end].end = here();
          break;
        }
        case Node::Kind::Range: {
          op.code = Op::Code::Range;
          // Range assigns its variables itself.
          pathOf(*n.pipe, op);
          p_.ops.push_back(op);
          p_.depth = std::max(p_.depth, depth + 1);
          close(Op::Code::Next, list(n.body, depth + 1));
          p_.ops[at].alt = here();
          text(list(n.alt, depth));
          p_.ops[at].end = here();
          break;
        }
        case Node::Kind::Template:
          op.code = Op::Code::Template;
          p_.ops.push_back(op);
          break;
        case Node::Kind::Break:
          op.code = Op::Code::Break;
          p_.ops.push_back(op);
          break;
        case Node::Kind::Continue:
          op.code = Op::Code::Continue;
          p_.ops.push_back(op);
          break;
      }
    }
    return pending;
  }

  void action(const Node& n, Op& op) {
    const std::vector<Escaper>& chain = n.escapers;
    op.code = Op::Code::Action;
    if (isEmbed(*n.pipe) && chain.size() == 1 && chain[0] == Escaper::HTML) {
      op.code = Op::Code::Embed;
      return;
    }
    if (!n.pipe->decl.empty()) return;  // Mode::None
    callOf(*n.pipe, op);
    aloneOf(*n.pipe, op);
    pipedOf(*n.pipe, op);
    if (chain.empty() || chain[0] == Escaper::JSValue) {
      op.mode = Op::Mode::General;
      if (!chain.empty()) scriptText(chain, op);
    } else if (chain[0] == Escaper::Drop) {
      op.mode = Op::Mode::Drop;
    } else {
      op.mode = Op::Mode::Chain;
      op.html = HTMLOnly(chain);
      op.trusted = chain[0] == Escaper::HTML;
      const Kept kept = KeptBy(chain);
      if (op.html) op.enough = TextFacts::kPlain;
      if (keepsWords(kept)) op.enough |= TextFacts::kWord;
      kept_.emplace_back(p_.ops.size(), kept);
      // Only values printed by the chain are read in place.
      pathOf(*n.pipe, op);
      if (op.path && op.count <= 1) op.code = Op::Code::Field;
    }
  }

  // A text as a JavaScript value is its string literal: the quotes, and the
  // text escaped as in a string, then by the steps after.
  void scriptText(const std::vector<Escaper>& chain, Op& op) {
    std::vector<Escaper> rest(chain.begin() + 1, chain.end());
    if (!KeptBy(rest).ascii['"']) return;
    rest.insert(rest.begin(), Escaper::JSString);
    op.script = true;
    const Kept kept = KeptBy(rest);
    if (keepsWords(kept)) op.enough = TextFacts::kWord;
    kept_.emplace_back(p_.ops.size(), kept);
  }

  Program& p_;
  std::vector<std::pair<std::size_t, std::string>> texts_;
  std::vector<std::pair<std::size_t, Kept>> kept_;
  std::vector<std::pair<std::size_t, std::array<Side, 2>>> sides_;
};

}  // namespace

std::optional<Side> SideOf(const Operand& o) {
  Side side;
  switch (o.kind) {
    case Operand::Kind::Literal:
      side.literal = &o.literal;
      return side;
    case Operand::Kind::Var:
      side.slot = o.slot;
      [[fallthrough]];
    case Operand::Kind::Dot:
      side.count = static_cast<std::uint32_t>(o.fields.size());
      side.fields = o.fields.data();
      return side;
    default:
      return std::nullopt;
  }
}

void Prepare(Instance& inst) {
  inst.program = Program{};
  Compiler(inst.program).Run(inst.nodes);
}

}  // namespace platform::tmpl::detail
