/*
 * Walks a template's nodes in output order, carrying the HTML context from one to the next, and
 * settles which escapers each printed value needs. Get keeps one instance per template and start
 * context; list and node recurse through the nodes, and a template call leads back into Get. The
 * first fault ends the walk of an instance and passes up through its callers as an error.
 * loopExits_ carries the contexts at break and continue to the enclosing range.
 */
#include "platform/tmpl/detail/escape_pass.h"

#include "platform/tmpl/detail/context.h"

namespace platform::tmpl::detail {
namespace {

std::unexpected<Error> fail(const Instance& inst, int line, std::string_view message) {
  return std::unexpected(
      Error("template: " + inst.tree->name + ":" + std::to_string(line) + ": " + std::string(message)));
}

std::string differ(std::string_view what, EscapeContext a, EscapeContext b) {
  return std::string(what) + " end in different contexts: " + Describe(a) + ", " + Describe(b);
}

}  // namespace

const Instance& EscapePass::Get(const Tree& tree, EscapeContext start) {
  const auto key = std::make_pair(&tree, start.Key());
  // A template called from plain text and from inside an attribute has two keys, hence two
  // instances. Finding one still busy means the call is recursive, directly or through other
  // templates.
  if (auto it = instances_.find(key); it != instances_.end()) {
    if (it->second->busy) it->second->reentered = true;
    return *it->second;
  }
  auto owned = std::make_unique<Instance>();
  Instance& inst = *owned;
  inst.tree = &tree;
  inst.end = start;
  inst.nodes = tree.root;
  inst.busy = true;
  // Stored before the walk, so a recursive call finds this entry instead of descending forever.
  // The map holds a pointer, so inst stays valid as further entries are added.
  instances_.emplace(key, std::move(owned));
  auto end = list(inst, inst.nodes, start);
  inst.busy = false;
  if (!end) {
    inst.error = end.error();
  } else if (inst.reentered && !(*end == start)) {
    // Recursive calls were escaped as if they ended in start, so any other end would make the text
    // after them wrongly escaped.
    inst.error = Error("template: " + tree.name + ": a recursive call ends in " + Describe(*end) +
                       ", not where the template began: " + Describe(start));
  } else {
    inst.end = *end;
  }
  return inst;
}

Result<EscapeContext> EscapePass::list(Instance& inst, std::vector<Node>& nodes, EscapeContext c) {
  for (Node& n : nodes) {
    auto next = node(inst, n, c);
    if (!next) return next;
    c = *next;
  }
  return c;
}

Result<EscapeContext> EscapePass::node(Instance& inst, Node& n, EscapeContext c) {
  switch (n.kind) {
    case Node::Kind::Text: {
      std::string out;
      // Reads source and writes text, so a range body walked twice starts from the same input both
      // times.
      auto end = Advance(c, *n.source, out);
      if (!end) return fail(inst, n.line, end.error());
      n.text = std::move(out);
      return *end;
    }
    case Node::Kind::Action: {
      if (!n.pipe->decl.empty()) return c;
      if (c.afterLt || c.state == State::TagName)
        return fail(inst, n.line,
                    "{{" + PipeText(*n.pipe) +
                        "}} appears in a tag name or right after \"<\": a value may not make or pick a tag");
      if (c.state == State::AttrName)
        return fail(inst, n.line,
                    "{{" + PipeText(*n.pipe) +
                        "}} appears in part of an attribute name: a value may give only a whole name");
      const EscapeContext at = Nudge(c);
      auto chain = EscapersAt(at);
      if (!chain)
        return fail(inst, n.line,
                    "{{" + PipeText(*n.pipe) + "}} appears in an ambiguous context within a URL");
      n.escapers = std::move(*chain);
      return After(at);
    }
    case Node::Kind::If:
    case Node::Kind::With: {
      auto a = list(inst, n.body, c);
      if (!a) return a;
      // Starts from c, not from the end of the body. With no else branch the list is empty and
      // yields c, so the body's end must then join with c.
      auto b = list(inst, n.alt, c);
      if (!b) return b;
      auto j = Join(*a, *b);
      if (!j)
        return fail(inst, n.line,
                    differ(n.kind == Node::Kind::If ? "{{if}} branches" : "{{with}} branches", *a, *b));
      return *j;
    }
    case Node::Kind::Range:
      return range(inst, n, c);
    case Node::Kind::Template: {
      auto it = trees_.find(n.text);
      if (it == trees_.end()) return fail(inst, n.line, "no such template \"" + n.text + "\"");
      const Instance& callee = Get(*it->second, c);
      if (callee.error) return std::unexpected(*callee.error);
      n.target = &callee;
      return callee.busy ? c : callee.end;
    }
    case Node::Kind::Break:
    case Node::Kind::Continue: {
      // Relies on an enclosing range body having pushed a list; back() takes the innermost loop's.
      loopExits_.back().push_back(c);
      EscapeContext dead;
      dead.state = State::Dead;
      return dead;
    }
  }
  return c;
}

Result<EscapeContext> EscapePass::range(Instance& inst, Node& n, EscapeContext c) {
  auto body = [&](EscapeContext start) -> Result<EscapeContext> {
    loopExits_.emplace_back();
    auto end = list(inst, n.body, start);
    const std::vector<EscapeContext> exits = std::move(loopExits_.back());
    loopExits_.pop_back();
    if (!end) return end;
    EscapeContext e = *end;
    for (const EscapeContext& x : exits) {
      auto j = Join(e, x);
      if (!j) return fail(inst, n.line, differ("{{range}} exits", e, x));
      e = *j;
    }
    return e;
  };
  auto first = body(c);
  if (!first) return first;
  // The body may run again from where it ended: both starts must agree.
  auto j = Join(c, *first);
  if (!j)
    return fail(inst, n.line,
                "{{range}} body ends in " + Describe(*first) + ", not where it began: " + Describe(c));
  if (!(*j == c)) {
    // The second walk overwrites the first one's escapers and text, leaving choices made for the
    // joined start. If this end would widen the context again, the loop is refused rather than
    // walked a third time.
    auto again = body(*j);
    if (!again) return again;
    auto k = Join(*j, *again);
    if (!k || !(*k == *j)) {
      return fail(inst, n.line,
                  "{{range}} body ends in " + Describe(*again) + ", not where it began: " + Describe(*j));
    }
  }
  auto alt = list(inst, n.alt, c);
  if (!alt) return alt;
  auto end = Join(*j, *alt);
  if (!end) return fail(inst, n.line, differ("{{range}} branches", *j, *alt));
  return *end;
}

}  // namespace platform::tmpl::detail
