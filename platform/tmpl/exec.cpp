#include "platform/tmpl/exec.h"

#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/tmpl/clock.h"

namespace platform::tmpl::detail {

namespace {

constexpr int kMaxDepth = 1000;

const Value kNull;

// Puts a fresh T in the place of `x`. Assigning T() would build a temporary
// and read it straight back, and those reads wait for its stores to land.
template <class T>
void renew(T& x) {
  std::destroy_at(&x);
  std::construct_at(&x);
}

// A value met while evaluating, without copying what it can point to: the
// render's values, the dot and the variables outlive every use, and a value
// owned here keeps alive what is reached inside it. Pointing spares the shared
// counts, which many threads rendering the same values would otherwise fight
// over. A record's text or scalar field may also be held as a view into the
// record.
class Ref {
 public:
  Ref() = default;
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
    v.facts = facts_;
    if (kind_ == MemberView::Kind::Text)
      v.text = std::string_view(text_, static_cast<std::size_t>(n_));
    else
      v.i = n_, v.b = n_ != 0;
    return v;
  }

  // Moves to `v`, which lives as long as what this holds now.
  void Point(const Value& v) { ptr_ = &v; }
  // Owns `v`, as Own does, in place.
  void Hold(Value v) {
    owned_ = std::move(v);
    ptr_ = nullptr;
    kind_ = MemberView::Kind::Other;
  }
  void Replace(Value v) {
    owned_ = std::move(v);
    ptr_ = nullptr;
  }
  // Holds nothing again, as a new Ref.
  void Clear() {
    renew(owned_);
    ptr_ = nullptr;
    kind_ = MemberView::Kind::Other;
  }
  void SetView(std::size_t index, const MemberView& view) {
    index_ = static_cast<std::uint32_t>(index);
    kind_ = view.kind;
    facts_ = view.facts;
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
  std::uint8_t facts_ = 0;
  const char* text_ = nullptr;
  std::int64_t n_ = 0;  // the text's length, or the integer or boolean
};

// Up to N objects in place, more on the heap; only the ones asked for are made.
template <class T, std::size_t N>
class Small {
 public:
  explicit Small(std::size_t n) : n_(n) {
    data_ = n <= N ? reinterpret_cast<T*>(buf_) : static_cast<T*>(::operator new(n * sizeof(T)));
    // Objects start as their members say, without clearing them all first.
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_class_v<T>)
        new (data_ + i) T;
      else
        new (data_ + i) T();
    }
  }
  ~Small() {
    for (std::size_t i = 0; i < n_; ++i) data_[i].~T();
    if (n_ > N) ::operator delete(data_);
  }
  Small(const Small&) = delete;
  Small& operator=(const Small&) = delete;

  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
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
  if (a.kind() == K::Time) {
    NoteClockRead(a, TimeUnit::Exact);
    NoteClockRead(b, TimeUnit::Exact);
    return a.AsTime().instant == b.AsTime().instant;
  }
  return Fail("non-comparable type " + std::string(a.TypeName()));
}

Result<bool> less(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.IsNumber() && b.IsNumber()) {
    if (a.kind() == K::Int && b.kind() == K::Int) return a.AsInt() < b.AsInt();
    return a.AsFloat() < b.AsFloat();
  }
  if ((a.IsText() || a.IsHTML()) && (b.IsText() || b.IsHTML())) return a.AsText() < b.AsText();
  if (a.kind() == K::Time && b.kind() == K::Time) {
    NoteClockRead(a, TimeUnit::Exact);
    NoteClockRead(b, TimeUnit::Exact);
    return a.AsTime().instant < b.AsTime().instant;
  }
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

// A value found by following a path: one of the render's values, or a field
// viewed in a record.
struct Item {
  const Value* value;
  MemberView view;

  bool Truth() const {
    if (value) return value->Truth();
    switch (view.kind) {
      case MemberView::Kind::Text:
        return !view.text.empty();
      case MemberView::Kind::Int:
        return view.i != 0;
      case MemberView::Kind::Bool:
        return view.b;
      case MemberView::Kind::Other:
        break;
    }
    return true;
  }
};

// The field `f` reads in records of the type of `v`, found when `f` meets
// another type than the one it met last.
[[gnu::noinline]] const FieldAccess* findAccess(const FieldName& f, const Value& v) {
  const auto i = v.FieldIndex(f.name);
  if (!i) return nullptr;
  const FieldAccess* a = &static_cast<const RecordType*>(v.RecordType())->access[*i];
  f.seen.store(a, std::memory_order_relaxed);
  return a;
}

// The field `f` reads in records of the type of `v`.
const FieldAccess* accessOf(const FieldName& f, const Value& v) {
  const FieldAccess* a = f.seen.load(std::memory_order_relaxed);
  if (a && a->type == v.RecordType()) return a;
  return findAccess(f, v);
}

// The field `part` of a time: Year, Month, Day, Hour, Minute or Second.
bool timePart(const Value& v, std::string_view part, std::int64_t& n) {
  const platform::Time& t = v.AsTime();
  TimeUnit unit;
  if (part == "Year") {
    n = static_cast<int>(t.Date().year());
    unit = TimeUnit::Year;
  } else if (part == "Month") {
    n = static_cast<unsigned>(t.Date().month());
    unit = TimeUnit::Month;
  } else if (part == "Day") {
    n = static_cast<unsigned>(t.Date().day());
    unit = TimeUnit::Day;
  } else if (part == "Hour") {
    n = t.TimeOfDay().hours().count();
    unit = TimeUnit::Hour;
  } else if (part == "Minute") {
    n = t.TimeOfDay().minutes().count();
    unit = TimeUnit::Minute;
  } else if (part == "Second") {
    n = t.TimeOfDay().seconds().count();
    unit = TimeUnit::Second;
  } else {
    return false;
  }
  NoteClockRead(v, unit);
  return true;
}

// A function of the template's own set: what it makes of a clock time is
// unknown, so handing it one ties the output to that very moment.
Result<Value> callUser(const Function& f, std::span<const Value> args) {
  for (const Value& arg : args) NoteClockRead(arg, TimeUnit::Exact);
  return f(args);
}

class Exec {
 public:
  Exec(Run& run, const Instance& inst)
      : run_(run),
        out_(run.out),
        inst_(inst),
        slots_(static_cast<std::size_t>(inst.tree->slots)),
        frames_(inst.program.depth) {}

  Result<> Start(const Value& dot) {
    slots_[0].Point(dot);
    if (!run(dot)) {
      while (depth_ > 0) pop();
      return std::unexpected(std::move(*error_));
    }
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

  bool run(const Value& top) {
    const Op* const ops = inst_.program.ops.data();
    const auto end = static_cast<std::uint32_t>(inst_.program.ops.size());
    const Value* dot = &top;
    std::uint32_t at = 0;
    while (at < end) {
      const Op& op = ops[at];
      std::string_view value;
      std::uint8_t facts;
      if (op.code == Op::Code::Field && fieldText(op, *dot, value, facts)) {
        if (facts & op.enough) {
          // A text that comes out as it is: the static text and it in one write.
          char* d = out_.Room(op.size + value.size());
          if (op.size) copyText(d, op.text, op.size);
          d += op.size;
          if (value.size() <= 32)
            CopyShort(d, value.data(), value.size());
          else
            std::memcpy(d, value.data(), value.size());
          out_.Advance(d + value.size());
        } else {
          putText(op);
          PrintText(out_, value, facts, op);
        }
        ++at;
        continue;
      }
      putText(op);
      switch (op.code) {
        case Op::Code::Text:
          ++at;
          break;
        case Op::Code::Field:
          if (!printField(op, *dot) && !action(op, *dot)) return false;
          ++at;
          break;
        case Op::Code::Action:
          if (!action(op, *dot)) return false;
          ++at;
          break;
        case Op::Code::If: {
          bool yes;
          if (!test(op, *dot, yes)) return false;
          at = yes ? at + 1 : op.alt;
          break;
        }
        case Op::Code::With:
          if (!with(op, dot, at)) return false;
          break;
        case Op::Code::EndWith:
          dot = frames_[depth_ - 1].dot;
          pop();
          at = op.end;
          break;
        case Op::Code::Range:
          if (!range(op, dot, at)) return false;
          break;
        case Op::Code::Next:
          next(dot, at);
          break;
        case Op::Code::Jump:
          at = op.end;
          break;
        case Op::Code::Template:
          if (!callTemplate(*op.node, *dot)) return false;
          ++at;
          break;
        case Op::Code::Embed: {
          const Pipe& p = *op.node->pipe;
          if (!embed(run_, p.line, p.cmds[0].text)) return false;
          ++at;
          break;
        }
        case Op::Code::Break:
          leaveWiths();
          finish(dot, at);
          break;
        case Op::Code::Continue:
          leaveWiths();
          next(dot, at);
          break;
      }
    }
    return true;
  }

  // Writes the op's static text.
  void putText(const Op& op) {
    if (const std::uint32_t n = op.size) {
      char* d = out_.Room(n);
      copyText(d, op.text, n);
      out_.Advance(d + n);
    }
  }

  // Copies a static text; texts have Program::kPad bytes after them to read.
  static void copyText(char* d, const char* text, std::uint32_t n) {
    if (n <= 32) {
      std::memcpy(d, text, 16);
      std::memcpy(d + 16, text + 16, 16);
    } else if (n <= 256) {
      for (std::uint32_t k = 0; k < n; k += 32) {
        std::memcpy(d + k, text + k, 16);
        std::memcpy(d + k + 16, text + k + 16, 16);
      }
    } else {
      std::memcpy(d, text, n);
    }
  }

  // The text a Field op prints, with its TextFacts, when its value is a text
  // found without the general way.
  bool fieldText(const Op& op, const Value& dot, std::string_view& text, std::uint8_t& facts) const {
    const Value* v = op.slot < 0 ? &dot : &slots_[static_cast<std::size_t>(op.slot)].Get();
    if (op.count == 1) {
      if (v->kind() == Value::Kind::Record) {
        const FieldAccess* a = op.fields->seen.load(std::memory_order_relaxed);
        if (!a || a->type != v->RecordType()) return false;
        return v->TextAt(*a, text, facts);
      }
      if (v->kind() != Value::Kind::Map) return false;
      v = v->Find(op.fields->name, op.fields->code);
      if (!v) return false;
    }
    if (!v->IsText()) return false;
    text = v->AsText();
    facts = v->Facts();
    return true;
  }

  // What a Field op prints when fieldText found no text: the dot or a
  // variable, or one map key or time part of it. False leaves it to the
  // general way.
  bool printField(const Op& op, const Value& dot) {
    const Value& v = op.slot < 0 ? dot : slots_[static_cast<std::size_t>(op.slot)].Get();
    if (op.count == 0) {
      Print(out_, v, op);
      return true;
    }
    if (v.kind() == Value::Kind::Map) {
      const Value* e = v.Find(op.fields->name, op.fields->code);
      Print(out_, e ? *e : kNull, op);
      return true;
    }
    std::int64_t n;
    if (v.kind() == Value::Kind::Time && timePart(v, op.fields->name, n)) {
      Print(out_, Value(n), op);
      return true;
    }
    return false;
  }

  // A user function of quick arguments, called once. `done` false, before
  // any call, leaves all to the general way.
  bool invoke(const Op& op, const Value& dot, Result<Value>& result, bool& done) {
    const Pipe& p = *op.node->pipe;
    const Command& c = p.cmds.back();
    const Operand& fn = c.operands[0];
    // Piped, the value before the function comes last.
    const std::size_t given = c.operands.size() - 1;
    Small<Value, 4> args(given + p.cmds.size() - 1);
    for (std::size_t i = 0; i < args.span().size(); ++i) {
      const Operand& o = i < given ? c.operands[i + 1] : p.cmds[0].operands[0];
      const Value* quick;
      if (!quickValue(o, dot, args[i], quick, 0)) {
        done = false;
        return true;
      }
      if (quick != &args[i]) args[i] = *quick;
    }
    done = true;
    result = callUser(*fn.func, args.span());
    if (!result) return fail(p.line, c.text, "error calling " + fn.name + ": " + result.error().Text());
    return true;
  }

  // The op's function failed with `e`.
  bool failAlone(const Op& op, const Error& e) {
    const Pipe& p = *op.node->pipe;
    const Command& c = p.cmds.back();
    return fail(p.line, c.text, "error calling " + c.operands[0].name + ": " + e.Text());
  }

  // Prints what the op's function gives; `done` false, before any call,
  // leaves the pipeline to the general way.
  bool callFunc(const Op& op, const Value& dot, bool& done) {
    Value held;
    const Value* arg = nullptr;
    done = !op.piped || valueAt(op.slot, op.fields, op.count, &dot, held, arg);
    if (!done) return true;
    const Result<Value> result =
        callUser(*op.func, arg ? std::span<const Value>(arg, 1) : std::span<const Value>());
    if (!result) return failAlone(op, result.error());
    Print(out_, *result, op);
    return true;
  }

  // The value a path leads to, as walk follows it: `held` keeps a record's
  // field made a value. False when the path takes the general evaluation.
  bool valueAt(int slot, const FieldName* names, std::size_t count, const Value* dot, Value& held,
               const Value*& v) const {
    const FieldAccess* field;
    if (!walk(slot, names, count, dot, v, field)) return false;
    if (field) {
      held = v->FieldAt(static_cast<std::size_t>(field - field->type->access));
      v = &held;
    }
    return true;
  }

  // The fields after a function, as the general way follows them.
  bool after(const Op& op, Ref& out) {
    const Pipe& p = *op.node->pipe;
    const Command& c = p.cmds.back();
    const std::vector<FieldName>& fields = c.operands[0].fields;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (!field(out, fields[k], k + 1 == fields.size(), c, p.line)) return false;
    }
    return true;
  }

  // Follows map keys from `v`, the dot or variable `slot`; the last name may
  // be a record's field, which `field` then reads in `v`. False when the
  // path needs the general evaluation, which also reports what went wrong.
  // Inlined into each caller: it is the hot part of most printing steps.
  [[gnu::always_inline]] bool walk(int slot, const FieldName* names, std::size_t count, const Value* dot,
                                   const Value*& v, const FieldAccess*& field) const {
    v = slot < 0 ? dot : &slots_[static_cast<std::size_t>(slot)].Get();
    field = nullptr;
    for (std::size_t k = 0; k < count; ++k) {
      if (v->kind() == Value::Kind::Map) {
        const Value* e = v->Find(names[k].name, names[k].code);
        v = e ? e : &kNull;
        continue;
      }
      if (v->kind() != Value::Kind::Record || k + 1 != count) return false;
      field = accessOf(names[k], *v);
      return field != nullptr;
    }
    return true;
  }

  // Follows a path to a value or a field viewed in its record.
  bool follow(const Op& op, const Value& dot, Item& out) const {
    const FieldAccess* field;
    if (!walk(op.slot, op.fields, op.count, &dot, out.value, field)) return false;
    if (!field) return true;
    out.view = out.value->ViewOf(*field);
    out.value = nullptr;
    return out.view.kind != MemberView::Kind::Other;
  }

  // The op's pipeline the general way. One user function is called straight:
  // with no field after it, `direct` says its value is left in `result`.
  bool evaluate(const Op& op, const Value& dot, Ref& v, Result<Value>& result, bool& direct) {
    const Pipe& p = *op.node->pipe;
    direct = false;
    if (op.call) {
      bool done;
      if (!invoke(op, dot, result, done)) return false;
      if (done && p.cmds.back().operands[0].fields.empty()) {
        direct = true;
        return true;
      }
      if (done) {
        v.Replace(std::move(*result));
        return after(op, v);
      }
    }
    return pipe(p, dot, true, p.decl.empty(), v);
  }

  bool action(const Op& op, const Value& dot) {
    if (op.func) {
      bool done;
      if (!callFunc(op, dot, done)) return false;
      if (done) return true;
    }
    if (op.path) {
      Item it;
      if (follow(op, dot, it)) {
        if (it.value)
          Print(out_, *it.value, op);
        else
          Print(out_, it.view, op);
        return true;
      }
    }
    Ref v;
    Result<Value> result;
    bool direct;
    if (!evaluate(op, dot, v, result, direct)) return false;
    if (direct) {
      Print(out_, *result, op);
      return true;
    }
    if (!op.node->pipe->decl.empty()) return true;
    if (!v.IsView())
      Print(out_, v.Get(), op);
    else if (op.mode == Op::Mode::Chain)
      Print(out_, v.View(), op);
    else
      Print(out_, v.Materialize(), op);
    return true;
  }

  bool test(const Op& op, const Value& dot, bool& yes) {
    if (op.sides && compareSides(op.sides, op.equal, dot, yes)) return true;
    if (op.func) {
      const Result<Value> result = (*op.func)({});
      if (!result) return failAlone(op, result.error());
      yes = result->Truth();
      return true;
    }
    if (op.path) {
      Item it;
      if (follow(op, dot, it)) {
        yes = it.Truth();
        return true;
      }
    }
    Ref v;
    Result<Value> result;
    bool direct;
    if (!evaluate(op, dot, v, result, direct)) return false;
    yes = direct ? result->Truth() : v.Truth();
    return true;
  }

  // Where a With or Range is while its first branch runs.
  struct Frame {
    const Op* op = nullptr;           // the With or Range
    const Value* dot = nullptr;       // the dot before it
    bool owns = false;                // whether `held` or `elem` may hold a value
    int keySlot = -1, elemSlot = -1;  // Range: the variables of the index and the element
    std::uint32_t body = 0;           // Range: where its body starts
    Ref held;                         // the value, when the general evaluation made it
    Value elem;                       // the element, when the range makes it
    Value::Kind kind = Value::Kind::Null;
    const List* list = nullptr;
    std::size_t i = 0, n = 0;  // List and Int: where the range is, and how far it goes
    Map::const_iterator map, mapEnd;
    IntMap::const_iterator ints, intsEnd;
  };

  Frame& push(const Op& op, const Value* dot) {
    Frame& f = frames_[depth_++];
    f.op = &op;
    f.dot = dot;
    return f;
  }
  void pop() {
    Frame& f = frames_[--depth_];
    if (!f.owns) return;
    f.held.Clear();
    renew(f.elem);
    f.owns = false;
  }

  // Starts a With: its first branch with the value as the dot, or its other.
  bool with(const Op& op, const Value*& dot, std::uint32_t& at) {
    Frame& f = push(op, dot);
    const Value* v = nullptr;
    if (op.path) {
      const FieldAccess* field;
      if (!walk(op.slot, op.fields, op.count, dot, v, field)) {
        v = nullptr;
      } else if (field) {
        // A record's field made a value, in the frame.
        f.owns = true;
        f.held.Hold(v->FieldAt(static_cast<std::size_t>(field - field->type->access)));
        v = &f.held.Get();
      }
    }
    if (!v) {
      f.owns = true;
      if (op.func) {
        Result<Value> result = (*op.func)({});
        if (!result) return failAlone(op, result.error());
        f.held.Hold(std::move(*result));
      } else if (!pipe(*op.node->pipe, *dot, true, false, f.held)) {
        return false;
      }
      v = &f.held.Get();
    }
    if (!v->Truth()) {
      pop();
      at = op.alt;
      return true;
    }
    dot = v;
    ++at;
    return true;
  }

  // Starts a Range: its body at the first element, or its other branch.
  bool range(const Op& op, const Value*& dot, std::uint32_t& at) {
    const Value* v = nullptr;
    if (op.path) {
      Item it;
      if (follow(op, *dot, it)) v = it.value;
    }
    Frame& f = push(op, dot);
    const std::vector<int>& decl = op.node->pipe->decl;
    f.keySlot = decl.size() == 2 ? decl[0] : -1;
    f.elemSlot = decl.empty() ? -1 : decl.back();
    if (!v) {
      f.owns = true;
      if (!pipe(*op.node->pipe, *dot, false, false, f.held)) return false;
      v = &f.held.Get();
    }
    using K = Value::Kind;
    f.kind = v->kind();
    bool any = false;
    switch (f.kind) {
      case K::List:
        f.list = &v->AsList();
        f.i = 0;
        f.n = f.list->size();
        any = f.n > 0;
        break;
      case K::Map:
        f.map = v->AsMap().begin();
        f.mapEnd = v->AsMap().end();
        any = f.map != f.mapEnd;
        break;
      case K::IntMap:
        f.ints = v->AsIntMap().begin();
        f.intsEnd = v->AsIntMap().end();
        any = f.ints != f.intsEnd;
        break;
      case K::Int:
        f.i = 0;
        f.n = v->AsInt() > 0 ? static_cast<std::size_t>(v->AsInt()) : 0;
        any = f.n > 0;
        break;
      case K::Null:
        break;
      default:
        return fail(op.node->line, PipeText(*op.node->pipe), "range can't iterate over " + v->Print());
    }
    if (!any) {
      pop();
      at = op.alt;
      return true;
    }
    dot = bind(f);
    f.body = ++at;
    return true;
  }

  // The element the range is at, bound to the range's variables.
  const Value* bind(Frame& f) {
    const bool key = f.keySlot >= 0;
    const Value* elem = nullptr;
    switch (f.kind) {
      case Value::Kind::List:
        elem = &(*f.list)[f.i];
        if (key) slots_[f.keySlot].Hold(Value(static_cast<std::int64_t>(f.i)));
        break;
      case Value::Kind::Map:
        elem = &f.map->second;
        if (key) slots_[f.keySlot].Hold(Value(f.map->first));
        break;
      case Value::Kind::IntMap:
        f.owns = true;
        f.elem = Value(f.ints->second);
        elem = &f.elem;
        if (key) slots_[f.keySlot].Hold(Value(f.ints->first));
        break;
      default:
        f.owns = true;
        f.elem = Value(static_cast<std::int64_t>(f.i));
        elem = &f.elem;
        if (key) slots_[f.keySlot].Hold(f.elem);
        break;
    }
    if (f.elemSlot >= 0) slots_[f.elemSlot].Point(*elem);
    return elem;
  }

  // The range on top moves to its next element, or ends.
  void next(const Value*& dot, std::uint32_t& at) {
    Frame& f = frames_[depth_ - 1];
    bool more;
    switch (f.kind) {
      case Value::Kind::Map:
        more = ++f.map != f.mapEnd;
        break;
      case Value::Kind::IntMap:
        more = ++f.ints != f.intsEnd;
        break;
      default:
        more = ++f.i < f.n;
        break;
    }
    if (!more) {
      finish(dot, at);
      return;
    }
    if (f.kind == Value::Kind::List && f.keySlot < 0) {
      // The usual {{range .list}} and {{range $v := .list}}: no index to make.
      dot = &(*f.list)[f.i];
      if (f.elemSlot >= 0) slots_[f.elemSlot].Point(*dot);
    } else {
      dot = bind(f);
    }
    at = f.body;
  }

  // Ends the range on top: its variables are cleared, the steps after it follow.
  void finish(const Value*& dot, std::uint32_t& at) {
    const Frame& f = frames_[depth_ - 1];
    for (int slot : f.op->node->pipe->decl) slots_[slot].Clear();
    dot = f.dot;
    at = f.op->end;
    pop();
  }

  // Leaves the withs inside the innermost range, for break and continue.
  void leaveWiths() {
    while (frames_[depth_ - 1].op->code != Op::Code::Range) pop();
  }

  // {{template}}: the callee with its own variables.
  bool callTemplate(const Node& n, const Value& dot) {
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
      Value scratch;
      const Value* quick;
      if (!final && !head.func && quickCommand(c, dot, scratch, quick, 0)) {
        out.Replace(std::move(scratch));
        return true;
      }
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
        const Value* e = v.Find(name, f.code);
        cur.Point(e ? *e : kNull);
        return true;
      }
      case K::Record: {
        const FieldAccess* a = accessOf(f, v);
        if (!a)
          return fail(line, c.text,
                      "can't evaluate field " + name + " in type " + std::string(v.RecordName()));
        const auto i = static_cast<std::size_t>(a - a->type->access);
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
        std::int64_t n;
        if (!timePart(v, name, n)) break;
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

  // An argument found without the general evaluation: `out` points at a value
  // that lives through the call, `scratch` when it had to be made. False when
  // that takes more, a function or a fault: the general way then does it all,
  // and nothing was done here that it would notice.
  bool quickValue(const Operand& o, const Value& dot, Value& scratch, const Value*& out, int depth) const {
    switch (o.kind) {
      case Operand::Kind::Literal:
        out = &o.literal;
        return true;
      case Operand::Kind::Nil:
        out = &kNull;
        return true;
      case Operand::Kind::Dot:
      case Operand::Kind::Var:
        return valueAt(o.kind == Operand::Kind::Dot ? -1 : o.slot, o.fields.data(), o.fields.size(), &dot,
                       scratch, out);
      case Operand::Kind::Pipe:
        return depth < 4 && quickBuiltin(*o.pipe, dot, scratch, out, depth + 1);
      case Operand::Kind::Func:
        break;
    }
    return false;
  }

  // A built-in function of quick arguments, as in (len .x).
  [[gnu::noinline]] bool quickBuiltin(const Pipe& p, const Value& dot, Value& scratch, const Value*& out,
                                      int depth) const {
    return p.decl.empty() && p.cmds.size() == 1 && quickCommand(p.cmds[0], dot, scratch, out, depth);
  }

  // A command calling a built-in function of quick arguments; the result is
  // left in `scratch`.
  bool quickCommand(const Command& c, const Value& dot, Value& scratch, const Value*& out, int depth) const {
    const Operand& head = c.operands[0];
    if (head.kind != Operand::Kind::Func || head.func || !head.fields.empty()) return false;
    if (head.builtin == Builtin::None || head.builtin == Builtin::And || head.builtin == Builtin::Or ||
        head.builtin == Builtin::Embed || c.operands.size() > 4) {
      return false;
    }
    const std::size_t n = c.operands.size() - 1;
    bool yes;
    if ((head.builtin == Builtin::Eq || head.builtin == Builtin::Ne) && n == 2 && compareTexts(c, dot, yes)) {
      scratch = Value(yes);
      out = &scratch;
      return true;
    }
    Value held[3];
    const Value* args[3];
    for (std::size_t i = 0; i < n; ++i) {
      if (!quickValue(c.operands[i + 1], dot, held[i], args[i], depth)) return false;
    }
    auto r = builtin(head.builtin, head.name, Args(args, n));
    if (!r) return false;
    scratch = std::move(*r);
    out = &scratch;
    return true;
  }

  // The command `eq a b` or `ne a b` of two texts, as in (eq .URL $.current),
  // compared where they lie; false when they are not both texts.
  bool compareTexts(const Command& c, const Value& dot, bool& yes) const {
    const auto a = SideOf(c.operands[1]), b = SideOf(c.operands[2]);
    if (!a || !b) return false;
    const Side sides[] = {*a, *b};
    return compareSides(sides, c.operands[0].builtin == Builtin::Eq, dot, yes);
  }
  bool compareSides(const Side* sides, bool equal, const Value& dot, bool& yes) const {
    std::string_view a, b;
    if (!textOf(sides[0], dot, a) || !textOf(sides[1], dot, b)) return false;
    yes = (a == b) == equal;
    return true;
  }

  // The text a side gives; false when it is no text, or takes the general
  // evaluation.
  bool textOf(const Side& side, const Value& dot, std::string_view& text) const {
    const Value* v = side.literal;
    if (!v) {
      const FieldAccess* field;
      if (!walk(side.slot, side.fields, side.count, &dot, v, field)) return false;
      std::uint8_t facts;  // not needed for a comparison
      if (field) return v->TextAt(*field, text, facts);
    }
    if (!v->IsText() && !v->IsHTML()) return false;
    text = v->AsText();
    return true;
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
      {
        Out to(page, run_.page ? run_.page->sizeHint.load(std::memory_order_relaxed) : 0);
        Run inner{to, run_.values, run_.page, run_.depth};
        if (!embed(inner, line, c.text)) return false;
      }
      out = Ref::Own(Value::HTML(std::move(page)));
      return true;
    }
    Result<Value> r;
    if (fn.func) {
      // Functions get values of their own.
      Small<Value, 4> args(given);
      for (std::size_t i = 0; i < ops.size(); ++i) {
        const Value* quick;
        if (quickValue(ops[i], dot, args[i], quick, 0)) {
          if (quick != &args[i]) args[i] = *quick;
          continue;
        }
        Ref arg;
        if (!operand(ops[i], c, line, dot, false, arg)) return false;
        args[i] = arg.Materialize();
      }
      if (final) args[given - 1] = final->Materialize();
      r = callUser(*fn.func, args.span());
    } else {
      Small<Ref, 3> refs(ops.size());
      Small<Value, 3> held(ops.size());
      Small<const Value*, 4> args(given);
      for (std::size_t i = 0; i < ops.size(); ++i) {
        if (quickValue(ops[i], dot, held[i], args[i], 0)) continue;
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
  Out& out_;
  const Instance& inst_;
  Small<Ref, 6> slots_;
  Small<Frame, 3> frames_;
  std::size_t depth_ = 0;  // frames in use
  std::optional<Error> error_;
};

}  // namespace

Result<> Execute(Run& run, const Instance& inst, const Value& dot) { return Exec(run, inst).Start(dot); }

}  // namespace platform::tmpl::detail
