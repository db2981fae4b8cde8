#include "platform/tmpl/exec.h"

#include <array>
#include <charconv>

#include "platform/tmpl/sanitize.h"

namespace platform::tmpl::detail {

namespace {

constexpr int kMaxDepth = 1000;

enum class Flow { Normal, Break, Continue };

const Value kNull;

// A value met while evaluating, without copying what it can point to: the
// render's values, the dot and the variables outlive every use, and a value
// owned here keeps alive what is reached inside it. Pointing spares the shared
// counts, which many threads rendering the same values would otherwise fight
// over. A record's text or scalar field may also be held as a view into the
// record.
class Ref {
 public:
  Ref() = default;
  static Ref Borrow(const Value& v) {
    Ref r;
    r.ptr_ = &v;
    return r;
  }
  static Ref Own(Value v) {
    Ref r;
    r.owned_ = std::move(v);
    return r;
  }

  bool IsView() const { return kind_ != MemberView::Kind::Other; }
  // The value, or for a view the record it looks into.
  const Value& Get() const { return ptr_ ? *ptr_ : owned_; }
  MemberView View() const {
    MemberView v;
    v.kind = kind_;
    v.plain = plain_;
    if (kind_ == MemberView::Kind::Text)
      v.text = std::string_view(text_, static_cast<std::size_t>(n_));
    else
      v.i = n_, v.b = n_ != 0;
    return v;
  }

  // Moves to `v`, which lives as long as what this holds now.
  void Point(const Value& v) { ptr_ = &v; }
  void Replace(Value v) {
    owned_ = std::move(v);
    ptr_ = nullptr;
  }
  void SetView(std::size_t index, const MemberView& view) {
    index_ = static_cast<std::uint32_t>(index);
    kind_ = view.kind;
    plain_ = view.plain;
    if (kind_ == MemberView::Kind::Text) {
      text_ = view.text.data();
      n_ = static_cast<std::int64_t>(view.text.size());
    } else {
      n_ = kind_ == MemberView::Kind::Bool ? view.b : view.i;
    }
  }

  // The value as a Value of its own.
  Value Materialize() const { return IsView() ? Get().FieldAt(index_) : Get(); }
  // The value, using `scratch` when it has to be made.
  const Value& Resolve(Value& scratch) const {
    if (!IsView()) return Get();
    scratch = Get().FieldAt(index_);
    return scratch;
  }

  bool Truth() const {
    switch (kind_) {
      case MemberView::Kind::Text:
      case MemberView::Kind::Int:
      case MemberView::Kind::Bool:
        return n_ != 0;
      case MemberView::Kind::Other:
        break;
    }
    return Get().Truth();
  }

 private:
  const Value* ptr_ = nullptr;  // null: the value is owned_
  Value owned_;                 // moving it keeps its body in place
  std::uint32_t index_ = 0;
  MemberView::Kind kind_ = MemberView::Kind::Other;
  bool plain_ = false;
  const char* text_ = nullptr;
  std::int64_t n_ = 0;  // the text's length, or the integer or boolean
};

// Up to N objects in place, more on the heap; only the ones asked for are made.
template <class T, std::size_t N>
class Small {
 public:
  explicit Small(std::size_t n) : n_(n) {
    data_ = n <= N ? reinterpret_cast<T*>(buf_) : static_cast<T*>(::operator new(n * sizeof(T)));
    for (std::size_t i = 0; i < n; ++i) new (data_ + i) T();
  }
  ~Small() {
    for (std::size_t i = 0; i < n_; ++i) data_[i].~T();
    if (n_ > N) ::operator delete(data_);
  }
  Small(const Small&) = delete;
  Small& operator=(const Small&) = delete;

  T& operator[](std::size_t i) { return data_[i]; }
  std::span<T> span() { return {data_, n_}; }

 private:
  alignas(T) unsigned char buf_[N * sizeof(T)];
  T* data_;
  std::size_t n_;
};

std::string argCount(std::string_view name, std::string_view want, std::size_t got) {
  return "wrong number of args for " + std::string(name) + ": want " + std::string(want) + " got " +
         std::to_string(got);
}

Result<bool> equal(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.IsNumber() && b.IsNumber()) {
    if (a.kind() == K::Int && b.kind() == K::Int) return a.AsInt() == b.AsInt();
    return a.AsFloat() == b.AsFloat();
  }
  const bool textA = a.IsText() || a.IsHTML(), textB = b.IsText() || b.IsHTML();
  if (textA && textB) return a.AsText() == b.AsText();
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.kind() != b.kind()) return Fail("incompatible types for comparison");
  if (a.kind() == K::Bool) return a.AsBool() == b.AsBool();
  if (a.kind() == K::Time) return a.AsTime().instant == b.AsTime().instant;
  return Fail("non-comparable type " + std::string(a.TypeName()));
}

Result<bool> less(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.IsNumber() && b.IsNumber()) {
    if (a.kind() == K::Int && b.kind() == K::Int) return a.AsInt() < b.AsInt();
    return a.AsFloat() < b.AsFloat();
  }
  if ((a.IsText() || a.IsHTML()) && (b.IsText() || b.IsHTML())) return a.AsText() < b.AsText();
  if (a.kind() == K::Time && b.kind() == K::Time) return a.AsTime().instant < b.AsTime().instant;
  if (a.kind() != b.kind()) return Fail("incompatible types for comparison");
  return Fail("invalid type for comparison");
}

using Args = std::span<const Value* const>;

Result<Value> index(Args a) {
  using K = Value::Kind;
  Value cur = *a[0];
  for (std::size_t i = 1; i < a.size(); ++i) {
    const Value& key = *a[i];
    switch (cur.kind()) {
      case K::List:
      case K::Text:
      case K::HTML: {
        if (key.kind() != K::Int) {
          return Fail("cannot index " + std::string(cur.TypeName()) + " with " + std::string(key.TypeName()));
        }
        const std::size_t size = cur.kind() == K::List ? cur.AsList().size() : cur.AsText().size();
        if (key.AsInt() < 0 || static_cast<std::size_t>(key.AsInt()) >= size) {
          return Fail("index out of range: " + std::to_string(key.AsInt()));
        }
        const auto at = static_cast<std::size_t>(key.AsInt());
        Value next = cur.kind() == K::List
                         ? cur.AsList()[at]
                         : Value(static_cast<std::int64_t>(static_cast<unsigned char>(cur.AsText()[at])));
        cur = std::move(next);
        break;
      }
      case K::Map: {
        if (!key.IsText()) return Fail("cannot index map with " + std::string(key.TypeName()));
        const auto& m = cur.AsMap();
        auto it = m.find(key.AsText());
        Value next = it == m.end() ? Value() : it->second;
        cur = std::move(next);
        break;
      }
      case K::IntMap: {
        if (key.kind() != K::Int) return Fail("cannot index int map with " + std::string(key.TypeName()));
        const auto& m = cur.AsIntMap();
        auto it = m.find(key.AsInt());
        cur = Value(it != m.end() && it->second);
        break;
      }
      case K::Null:
        return Fail("index of untyped nil");
      default:
        return Fail("can't index item of type " + std::string(cur.TypeName()));
    }
  }
  return cur;
}

Result<Value> builtin(Builtin b, std::string_view name, Args a) {
  switch (b) {
    case Builtin::Eq: {
      if (a.size() < 2) return Fail("missing argument for comparison");
      for (std::size_t i = 1; i < a.size(); ++i) {
        auto r = equal(*a[0], *a[i]);
        if (!r) return std::unexpected(r.error());
        if (*r) return Value(true);
      }
      return Value(false);
    }
    case Builtin::Ne: {
      if (a.size() != 2) return Fail(argCount(name, "2", a.size()));
      auto r = equal(*a[0], *a[1]);
      if (!r) return std::unexpected(r.error());
      return Value(!*r);
    }
    case Builtin::Lt:
    case Builtin::Le:
    case Builtin::Gt:
    case Builtin::Ge: {
      if (a.size() != 2) return Fail(argCount(name, "2", a.size()));
      const bool swap = b == Builtin::Gt || b == Builtin::Le;
      auto r = less(*a[swap ? 1 : 0], *a[swap ? 0 : 1]);
      if (!r) return std::unexpected(r.error());
      // le is "not b < a", ge is "not a < b".
      return Value(b == Builtin::Lt || b == Builtin::Gt ? *r : !*r);
    }
    case Builtin::Not:
      if (a.size() != 1) return Fail(argCount(name, "1", a.size()));
      return Value(!a[0]->Truth());
    case Builtin::Len: {
      if (a.size() != 1) return Fail(argCount(name, "1", a.size()));
      using K = Value::Kind;
      const Value& v = *a[0];
      switch (v.kind()) {
        case K::Text:
        case K::HTML:
          return Value(static_cast<std::int64_t>(v.AsText().size()));
        case K::List:
          return Value(static_cast<std::int64_t>(v.AsList().size()));
        case K::Map:
          return Value(static_cast<std::int64_t>(v.AsMap().size()));
        case K::IntMap:
          return Value(static_cast<std::int64_t>(v.AsIntMap().size()));
        case K::Null:
          return Fail("len of nil pointer");
        default:
          return Fail("len of type " + std::string(v.TypeName()));
      }
    }
    case Builtin::Index:
      if (a.empty()) return Fail(argCount(name, "at least 1", 0));
      return index(a);
    case Builtin::Print: {
      std::string s;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0 && !a[i - 1]->IsText() && !a[i]->IsText()) s += ' ';
        a[i]->PrintTo(s);
      }
      return Value(std::move(s));
    }
    default:
      break;
  }
  return Fail("unknown function");
}

void apply(std::string& out, Escaper e, std::string_view s) {
  switch (e) {
    case Escaper::HTML:
    case Escaper::RCDATA:
      EscapeHTML(out, s);
      break;
    case Escaper::Unquoted:
      EscapeUnquoted(out, s);
      break;
    case Escaper::Name:
      FilterName(out, s);
      break;
    case Escaper::URLNormalize:
      NormalizeURL(out, s);
      break;
    case Escaper::URLEscape:
      EscapeURL(out, s);
      break;
    case Escaper::JSValue:
      JSValue(out, Value(s));
      break;
    case Escaper::JSString:
      EscapeJSString(out, s);
      break;
    case Escaper::JSTemplate:
      EscapeJSTemplate(out, s);
      break;
    case Escaper::JSRegexp:
      EscapeJSRegexp(out, s);
      break;
    case Escaper::CSSString:
      EscapeCSSString(out, s);
      break;
    case Escaper::URLFilter:
    case Escaper::CSSValue:
    case Escaper::Drop:
      break;
  }
}

// Buffers for the steps between the first and the last, kept per thread so
// that a chain does not allocate.
struct Scratch {
  std::string a, b;
};

// Writes `text` through chain[i...].
void emitText(std::string& out, std::string_view text, const std::vector<Escaper>& chain, std::size_t i) {
  thread_local Scratch scratch;
  std::string& a = scratch.a;
  std::string& b = scratch.b;
  for (; i < chain.size(); ++i) {
    const Escaper e = chain[i];
    if (e == Escaper::URLFilter) {
      if (!SafeURL(text)) text = kUnsafeURL;
      continue;
    }
    if (e == Escaper::CSSValue) {
      if (!SafeCSSValue(text)) text = kUnsafe;
      continue;
    }
    if (i + 1 == chain.size()) {
      apply(out, e, text);
      return;
    }
    std::string& next = text.data() == a.data() ? b : a;
    next.clear();
    apply(next, e, text);
    text = next;
  }
  out += text;
}

// Whether the chain is HTML escaping alone, which a plain text passes unchanged.
bool htmlOnly(const std::vector<Escaper>& chain) {
  return chain.size() == 1 && (chain[0] == Escaper::HTML || chain[0] == Escaper::RCDATA);
}

void emit(std::string& out, const Ref& r, const std::vector<Escaper>& chain) {
  if (!r.IsView() || chain.empty() || chain[0] == Escaper::JSValue) {
    Value scratch;
    Emit(out, r.Resolve(scratch), chain);
    return;
  }
  if (chain[0] == Escaper::Drop) return;
  const MemberView v = r.View();
  if (v.kind == MemberView::Kind::Text && v.plain && htmlOnly(chain)) {
    out += v.text;
  } else if (v.kind == MemberView::Kind::Text) {
    emitText(out, v.text, chain, 0);
  } else if (v.kind == MemberView::Kind::Bool) {
    emitText(out, v.b ? "true" : "false", chain, 0);
  } else {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v.i).ptr;
    emitText(out, std::string_view(buf, static_cast<std::size_t>(end - buf)), chain, 0);
  }
}

class Exec {
 public:
  Exec(Run& run, const Instance& inst)
      : run_(run), inst_(inst), slots_(static_cast<std::size_t>(inst.tree->slots)) {}

  Result<> Start(const Value& dot) {
    slots_[0] = Ref::Borrow(dot);
    Flow flow;
    if (!list(inst_.nodes, dot, flow)) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  // Faults are kept here; the functions below return false after one.
  bool fail(int line, std::string_view at, std::string_view message) {
    const std::string& name = inst_.tree->name;
    error_ = Error("template: " + name + ":" + std::to_string(line) + ": executing \"" + name + "\" at <" +
                   std::string(at) + ">: " + std::string(message));
    return false;
  }
  bool fail(Error e) {
    error_ = std::move(e);
    return false;
  }

  bool list(const std::vector<Node>& nodes, const Value& dot, Flow& flow) {
    flow = Flow::Normal;
    for (const Node& n : nodes) {
      if (!node(n, dot, flow)) return false;
      if (flow != Flow::Normal) return true;
    }
    return true;
  }

  static bool isEmbed(const Pipe& p) {
    return p.decl.empty() && p.cmds.size() == 1 && p.cmds[0].operands.size() == 1 &&
           p.cmds[0].operands[0].kind == Operand::Kind::Func &&
           p.cmds[0].operands[0].builtin == Builtin::Embed;
  }

  bool node(const Node& n, const Value& dot, Flow& flow) {
    switch (n.kind) {
      case Node::Kind::Text:
        run_.out += n.text;
        return true;
      case Node::Kind::Action: {
        const Pipe& p = *n.pipe;
        // The page goes straight to the output when nothing needs escaping.
        if (isEmbed(p) && n.escapers.size() == 1 && n.escapers[0] == Escaper::HTML) {
          return embed(run_, p.line, p.cmds[0].text);
        }
        Ref v;
        if (!pipe(p, dot, true, p.decl.empty(), v)) return false;
        if (p.decl.empty()) emit(run_.out, v, n.escapers);
        return true;
      }
      case Node::Kind::If: {
        Ref v;
        if (!pipe(*n.pipe, dot, true, n.pipe->decl.empty(), v)) return false;
        return list(v.Truth() ? n.body : n.alt, dot, flow);
      }
      case Node::Kind::With: {
        Ref v;
        if (!pipe(*n.pipe, dot, true, false, v)) return false;
        if (v.Truth()) return list(n.body, v.Get(), flow);
        return list(n.alt, dot, flow);
      }
      case Node::Kind::Range:
        return range(n, dot, flow);
      case Node::Kind::Template: {
        Ref arg;
        if (n.pipe && !pipe(*n.pipe, dot, true, false, arg)) return false;
        if (run_.depth >= kMaxDepth) {
          return fail(n.line, "template \"" + n.text + "\"",
                      "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
        }
        ++run_.depth;
        auto r = Execute(run_, *n.target, arg.Get());
        --run_.depth;
        return r ? true : fail(std::move(r.error()));
      }
      case Node::Kind::Break:
        flow = Flow::Break;
        return true;
      case Node::Kind::Continue:
        flow = Flow::Continue;
        return true;
    }
    return true;
  }

  bool range(const Node& n, const Value& dot, Flow& flow) {
    Ref ref;
    if (!pipe(*n.pipe, dot, false, false, ref)) return false;
    const Value& v = ref.Get();
    const std::vector<int>& decl = n.pipe->decl;
    std::size_t count = 0;
    bool ok = true, more = true;
    // Runs the body once. The variables point at the elements, which live as long as `ref`.
    auto once = [&](Ref key, const Value& elem) {
      if (decl.size() == 1) {
        slots_[decl[0]] = Ref::Borrow(elem);
      } else if (decl.size() == 2) {
        slots_[decl[0]] = std::move(key);
        slots_[decl[1]] = Ref::Borrow(elem);
      }
      ++count;
      Flow f;
      ok = list(n.body, elem, f);
      more = ok && f != Flow::Break;
    };
    using K = Value::Kind;
    switch (v.kind()) {
      case K::List: {
        const List& l = v.AsList();
        for (std::size_t i = 0; i < l.size() && more; ++i)
          once(Ref::Own(Value(static_cast<std::int64_t>(i))), l[i]);
        break;
      }
      case K::Map:
        for (auto it = v.AsMap().begin(); it != v.AsMap().end() && more; ++it)
          once(Ref::Own(Value(it->first)), it->second);
        break;
      case K::IntMap:
        for (auto it = v.AsIntMap().begin(); it != v.AsIntMap().end() && more; ++it) {
          const Value elem(it->second);
          once(Ref::Own(Value(it->first)), elem);
        }
        break;
      case K::Int:
        for (std::int64_t i = 0; i < v.AsInt() && more; ++i) {
          const Value elem(i);
          once(Ref::Own(elem), elem);
        }
        break;
      case K::Null:
        break;
      default:
        return fail(n.line, PipeText(*n.pipe), "range can't iterate over " + v.Print());
    }
    for (int slot : decl) slots_[slot] = Ref();
    if (!ok) return false;
    flow = Flow::Normal;
    if (count == 0) return list(n.alt, dot, flow);
    return true;
  }

  // `view`: the result may stay a view into a record, for a caller that only
  // prints or tests it.
  bool pipe(const Pipe& p, const Value& dot, bool assign, bool view, Ref& out) {
    const std::size_t n = p.cmds.size();
    if (n == 1) {
      if (!command(p.cmds[0], p.line, dot, nullptr, view, out)) return false;
    } else {
      Ref prev;
      for (std::size_t k = 0; k < n; ++k) {
        Ref next;
        if (!command(p.cmds[k], p.line, dot, k > 0 ? &prev : nullptr, view && k + 1 == n, next)) return false;
        prev = std::move(next);
      }
      out = std::move(prev);
    }
    if (assign && !p.decl.empty()) {
      // What `out` points at may be the variable being replaced.
      Value kept = out.Materialize();
      for (int slot : p.decl) slots_[slot] = Ref::Own(kept);
      out = Ref::Own(std::move(kept));
    }
    return true;
  }

  bool command(const Command& c, int line, const Value& dot, const Ref* final, bool view, Ref& out) {
    const Operand& head = c.operands[0];
    if (head.kind == Operand::Kind::Func && head.fields.empty()) {
      return call(head, std::span<const Operand>(c.operands).subspan(1), c, line, dot, final, out);
    }
    return operand(head, c, line, dot, view, out);
  }

  bool operand(const Operand& op, const Command& c, int line, const Value& dot, bool view, Ref& out) {
    switch (op.kind) {
      case Operand::Kind::Dot:
        out.Point(dot);
        break;
      case Operand::Kind::Var:
        out.Point(slots_[op.slot].Get());
        break;
      case Operand::Kind::Literal:
        out.Point(op.literal);
        return true;
      case Operand::Kind::Nil:
        out.Point(kNull);
        return true;
      case Operand::Kind::Func:
        // A function as an argument, or with fields after it: called without arguments.
        if (!call(op, {}, c, line, dot, nullptr, out)) return false;
        break;
      case Operand::Kind::Pipe:
        if (!pipe(*op.pipe, dot, true, false, out)) return false;
        break;
    }
    for (std::size_t k = 0; k < op.fields.size(); ++k) {
      if (!field(out, op.fields[k], view && k + 1 == op.fields.size(), c, line)) return false;
    }
    return true;
  }

  // Moves `cur` to its field `f`.
  bool field(Ref& cur, const FieldName& f, bool view, const Command& c, int line) {
    using K = Value::Kind;
    const Value& v = cur.Get();
    const std::string& name = f.name;
    switch (v.kind()) {
      case K::Map: {
        const Map& m = v.AsMap();
        auto it = m.find(name);
        cur.Point(it == m.end() ? kNull : it->second);
        return true;
      }
      case K::Record: {
        constexpr std::uint64_t kAddress = (std::uint64_t{1} << 48) - 1;
        const auto type = reinterpret_cast<std::uintptr_t>(v.RecordType());
        const std::uint64_t seen = f.seen.load(std::memory_order_relaxed);
        std::size_t i;
        if (seen != 0 && (seen & kAddress) == type) {
          i = static_cast<std::size_t>(seen >> 48);
        } else {
          const auto found = v.FieldIndex(name);
          if (!found)
            return fail(line, c.text,
                        "can't evaluate field " + name + " in type " + std::string(v.RecordName()));
          i = *found;
          if ((type & ~kAddress) == 0 && i < 0xFFFF)
            f.seen.store(type | (std::uint64_t{i} << 48), std::memory_order_relaxed);
        }
        if (view) {
          const MemberView m = v.ViewAt(i);
          if (m.kind != MemberView::Kind::Other) {
            cur.SetView(i, m);
            return true;
          }
        }
        cur.Replace(v.FieldAt(i));
        return true;
      }
      case K::Time: {
        const platform::Time& t = v.AsTime();
        const auto date = t.Date();
        const auto tod = t.TimeOfDay();
        std::int64_t n;
        if (name == "Year")
          n = static_cast<int>(date.year());
        else if (name == "Month")
          n = static_cast<unsigned>(date.month());
        else if (name == "Day")
          n = static_cast<unsigned>(date.day());
        else if (name == "Hour")
          n = tod.hours().count();
        else if (name == "Minute")
          n = tod.minutes().count();
        else if (name == "Second")
          n = tod.seconds().count();
        else
          break;
        cur.Replace(Value(n));
        return true;
      }
      case K::Null:
        return fail(line, c.text, "nil pointer evaluating ." + name);
      default:
        break;
    }
    return fail(line, c.text, "can't evaluate field " + name + " in type " + std::string(v.TypeName()));
  }

  // Calls `fn` with the values of `ops` and then `final`; `c` is the command, for messages.
  bool call(const Operand& fn, std::span<const Operand> ops, const Command& c, int line, const Value& dot,
            const Ref* final, Ref& out) {
    const std::size_t given = ops.size() + (final ? 1 : 0);
    if (fn.builtin == Builtin::And || fn.builtin == Builtin::Or) {
      if (given == 0)
        return fail(line, c.text, "error calling " + fn.name + ": " + argCount(fn.name, "at least 1", 0));
      // Arguments are evaluated only as far as the result needs them.
      for (std::size_t i = 0; i < ops.size(); ++i) {
        Ref r;
        if (!operand(ops[i], c, line, dot, false, r)) return false;
        const bool last = i + 1 == ops.size() && !final;
        if (last || (fn.builtin == Builtin::And ? !r.Truth() : r.Truth())) {
          out = std::move(r);
          return true;
        }
      }
      out = Ref::Own(final->Materialize());
      return true;
    }
    if (fn.builtin == Builtin::Embed) {
      if (given != 0) return fail(line, c.text, "error calling embed: " + argCount("embed", "0", given));
      std::string page;
      Run inner{page, run_.values, run_.page, run_.depth};
      if (!embed(inner, line, c.text)) return false;
      out = Ref::Own(Value::HTML(std::move(page)));
      return true;
    }
    Result<Value> r;
    if (fn.func) {
      // Functions get values of their own.
      Small<Value, 4> args(given);
      for (std::size_t i = 0; i < ops.size(); ++i) {
        Ref arg;
        if (!operand(ops[i], c, line, dot, false, arg)) return false;
        args[i] = arg.Materialize();
      }
      if (final) args[given - 1] = final->Materialize();
      r = (*fn.func)(args.span());
    } else {
      Small<Ref, 3> refs(ops.size());
      Small<const Value*, 4> args(given);
      for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!operand(ops[i], c, line, dot, false, refs[i])) return false;
        args[i] = &refs[i].Get();
      }
      Value scratch;
      if (final) args[given - 1] = &final->Resolve(scratch);
      r = builtin(fn.builtin, fn.name, args.span());
    }
    if (!r) return fail(line, c.text, "error calling " + fn.name + ": " + r.error().Text());
    out.Replace(std::move(*r));
    return true;
  }

  // Renders the page bound to embed in `into` to its output.
  bool embed(Run& into, int line, const std::string& text) {
    const Instance* bound = into.page;
    if (!bound) return fail(line, text, "error calling embed: layout called unexpectedly.");
    // Inside the page, embed has nothing to include.
    into.page = nullptr;
    ++into.depth;
    auto r = Execute(into, *bound, into.values);
    --into.depth;
    into.page = bound;
    return r ? true : fail(std::move(r.error()));
  }

  Run& run_;
  const Instance& inst_;
  Small<Ref, 6> slots_;
  std::optional<Error> error_;
};

}  // namespace

void Emit(std::string& out, const Value& v, const std::vector<Escaper>& chain) {
  if (chain.empty()) {
    v.PrintTo(out);
    return;
  }
  if (chain[0] == Escaper::Drop) return;
  std::string a;
  if (chain[0] == Escaper::HTML && v.IsHTML()) {
    if (chain.size() == 1)
      out += v.AsText();
    else
      emitText(out, v.AsText(), chain, 1);
  } else if (chain[0] == Escaper::JSValue) {
    JSValue(a, v);
    emitText(out, a, chain, 1);
  } else if (v.IsText() || v.IsHTML()) {
    if (v.IsPlain() && htmlOnly(chain))
      out += v.AsText();
    else
      emitText(out, v.AsText(), chain, 0);
  } else {
    v.PrintTo(a);
    emitText(out, a, chain, 0);
  }
}

Result<> Execute(Run& run, const Instance& inst, const Value& dot) { return Exec(run, inst).Start(dot); }

}  // namespace platform::tmpl::detail
