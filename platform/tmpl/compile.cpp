/*
 * Turns parsed nodes into the steps of a Program. A step carries the static text ahead of its
 * node, as a view into `program.texts`, a pointer to the node and its compiled branches; text
 * after the last node gets a step without a node. The nodes must therefore outlive the program and
 * stay in place.
 */
#include "platform/tmpl/detail/program.h"

namespace platform::tmpl::detail {

namespace {

std::size_t textSize(const std::vector<Node>& nodes) {
  std::size_t size = 0;
  for (const Node& n : nodes) size += n.text.size() + textSize(n.body) + textSize(n.alt);
  return size;
}

// `texts` has room for every text, so that the views into it stay valid.
std::vector<Step> compile(const std::vector<Node>& nodes, std::string& texts) {
  std::vector<Step> steps;
  std::size_t start = texts.size();  // of the text for the next step
  const auto text = [&] { return std::string_view(texts).substr(start); };
  for (const Node& n : nodes) {
    if (n.kind == Node::Kind::Text) {
      texts += n.text;
      continue;
    }
    Step& s = steps.emplace_back();
    s.text = text();
    s.node = &n;
    switch (n.kind) {
      case Node::Kind::Text:
        break;
      case Node::Kind::Action:
        s.kind = n.pipe->decl.empty() ? Step::Kind::Print : Step::Kind::Set;
        break;
      case Node::Kind::If:
        s.kind = Step::Kind::If;
        break;
      case Node::Kind::With:
        s.kind = Step::Kind::With;
        break;
      case Node::Kind::Range:
        s.kind = Step::Kind::Range;
        break;
      case Node::Kind::Template:
        s.kind = Step::Kind::Call;
        break;
      case Node::Kind::Break:
        s.kind = Step::Kind::Break;
        break;
      case Node::Kind::Continue:
        s.kind = Step::Kind::Continue;
        break;
    }
    s.body = compile(n.body, texts);
    s.alt = compile(n.alt, texts);
    s.shortcut = PlanShortcut(n);
    // Both branches have appended to the same buffer, so the next text starts only behind them.
    start = texts.size();
  }
  if (!text().empty()) steps.emplace_back().text = text();
  return steps;
}

}  // namespace

void Compile(const std::vector<Node>& nodes, Program& program) {
  // Counts nested texts too, because a reallocation during compile would leave the views of
  // earlier steps dangling.
  program.texts.reserve(textSize(nodes));
  program.steps = compile(nodes, program.texts);
}

}  // namespace platform::tmpl::detail
