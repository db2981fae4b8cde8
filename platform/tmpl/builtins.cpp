/*
 * Evaluates the template built-ins on arguments that are already computed, calls registered
 * functions and reads single parts of times. CallBuiltin checks the argument count and hands
 * comparisons to equal and less, index to element and len to length; bad input comes back as an
 * error Result. Code that looks at a time also reports it to NoteClockRead with the precision
 * used: Exact for comparisons and function arguments, the matching unit for TimePart.
 */
#include "platform/tmpl/detail/builtins.h"

#include <string>

#include "platform/tmpl/detail/clock.h"

namespace platform::tmpl::detail {

namespace {

using K = Value::Kind;

bool isText(const Value& v) { return v.IsText() || v.IsHTML(); }

// The order of the checks decides the outcome. Numbers and texts come before the kind check so
// that Int matches Float and plain text matches HTML. Null also comes before it, so null against
// another kind is false, not an error. Lists and maps reach the last line and fail.
Result<bool> equal(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    // Two Ints are compared as integers, since converting large ones to floating point could round
    // different values to the same one.
    if (a.kind() == K::Int && b.kind() == K::Int) return a.AsInt() == b.AsInt();
    return a.AsFloat() == b.AsFloat();
  }
  if (isText(a) && isText(b)) return a.AsText() == b.AsText();
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.kind() != b.kind()) return Fail("incompatible types for comparison");
  if (a.kind() == K::Bool) return a.AsBool() == b.AsBool();
  if (a.kind() == K::Time) {
    NoteClockRead(a, TimeUnit::Exact);
    NoteClockRead(b, TimeUnit::Exact);
    // Only the instants count, so the same moment written with two offsets is equal.
    return a.AsTime().instant == b.AsTime().instant;
  }
  return Fail("non-comparable type " + std::string(a.TypeName()));
}

// Follows the pairings of equal, but null has no order here: null against null fails with "invalid
// type", as do two Bools.
Result<bool> less(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    if (a.kind() == K::Int && b.kind() == K::Int) return a.AsInt() < b.AsInt();
    return a.AsFloat() < b.AsFloat();
  }
  if (isText(a) && isText(b)) return a.AsText() < b.AsText();
  if (a.kind() == K::Time && b.kind() == K::Time) {
    NoteClockRead(a, TimeUnit::Exact);
    NoteClockRead(b, TimeUnit::Exact);
    return a.AsTime().instant < b.AsTime().instant;
  }
  if (a.kind() != b.kind()) return Fail("incompatible types for comparison");
  return Fail("invalid type for comparison");
}

// One step of index: the element of `cur` at `key`.
Result<Value> element(const Value& cur, const Value& key) {
  switch (cur.kind()) {
    case K::List:
    case K::Text:
    case K::HTML: {
      if (key.kind() != K::Int)
        return Fail("cannot index " + std::string(cur.TypeName()) + " with " + std::string(key.TypeName()));
      const std::size_t size = cur.kind() == K::List ? cur.AsList().size() : cur.AsText().size();
      if (key.AsInt() < 0 || static_cast<std::size_t>(key.AsInt()) >= size)
        return Fail("index out of range: " + std::to_string(key.AsInt()));
      const auto at = static_cast<std::size_t>(key.AsInt());
      if (cur.kind() == K::List) return cur.AsList()[at];
      // Text is indexed by byte, not by character, and yields a number. The unsigned char step
      // keeps bytes from 0x80 up positive: the first byte of a UTF-8 "é" gives 195, not -61.
      return Value(static_cast<std::int64_t>(static_cast<unsigned char>(cur.AsText()[at])));
    }
    case K::Map: {
      if (!key.IsText()) return Fail("cannot index map with " + std::string(key.TypeName()));
      const Value* e = cur.Find(key.AsText(), NameHash(key.AsText()));
      // A missing key is not an error, unlike a list index out of range; it yields a default
      // Value.
      return e ? *e : Value();
    }
    case K::IntMap: {
      if (key.kind() != K::Int) return Fail("cannot index int map with " + std::string(key.TypeName()));
      const auto& m = cur.AsIntMap();
      const auto it = m.find(key.AsInt());
      // Behaves like a set: an absent key and a key stored as false both give false.
      return Value(it != m.end() && it->second);
    }
    case K::Null:
      return Fail("index of untyped nil");
    default:
      return Fail("can't index item of type " + std::string(cur.TypeName()));
  }
}

Result<Value> length(const Value& v) {
  switch (v.kind()) {
    case K::Text:
    case K::HTML:
      // Counts bytes, in step with the indexes that element accepts: a UTF-8 "é" has length 2.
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

}  // namespace

// For example, two arguments to len give "wrong number of args for len: want 1 got 2".
std::string ArgCount(std::string_view name, std::string_view want, std::size_t got) {
  return "wrong number of args for " + std::string(name) + ": want " + std::string(want) + " got " +
         std::to_string(got);
}

Result<Value> CallBuiltin(Builtin b, std::string_view name, std::span<const Value> a) {
  switch (b) {
    case Builtin::Eq: {
      if (a.size() < 2) return Fail("missing argument for comparison");
      // True if the first argument equals any later one. The loop ends at the first match or
      // error, so with 1, 1, "a" the result is true, while 1, "a", 1 fails on the text.
      for (std::size_t i = 1; i < a.size(); ++i) {
        auto r = equal(a[0], a[i]);
        if (!r) return std::unexpected(r.error());
        if (*r) return Value(true);
      }
      return Value(false);
    }
    case Builtin::Ne: {
      if (a.size() != 2) return Fail(ArgCount(name, "2", a.size()));
      auto r = equal(a[0], a[1]);
      if (!r) return std::unexpected(r.error());
      return Value(!*r);
    }
    case Builtin::Lt:
    case Builtin::Le:
    case Builtin::Gt:
    case Builtin::Ge: {
      if (a.size() != 2) return Fail(ArgCount(name, "2", a.size()));
      // All four orderings come from less by swapping the operands, negating the result, or both.
      // For le 3 3, swapped less(3, 3) is false and its negation gives true.
      const bool swap = b == Builtin::Gt || b == Builtin::Le;
      auto r = less(a[swap ? 1 : 0], a[swap ? 0 : 1]);
      if (!r) return std::unexpected(r.error());
      // le is "not b < a", ge is "not a < b".
      return Value(b == Builtin::Lt || b == Builtin::Gt ? *r : !*r);
    }
    case Builtin::Not:
      if (a.size() != 1) return Fail(ArgCount(name, "1", a.size()));
      return Value(!a[0].Truth());
    case Builtin::Len:
      if (a.size() != 1) return Fail(ArgCount(name, "1", a.size()));
      return length(a[0]);
    case Builtin::Index: {
      if (a.empty()) return Fail(ArgCount(name, "at least 1", 0));
      // Each key is applied to the result of the one before, so index m "a" 2 reads element 2 of
      // m's entry "a". With no keys the value itself is returned.
      Value cur = a[0];
      for (const Value& key : a.subspan(1)) {
        auto next = element(cur, key);
        if (!next) return next;
        cur = std::move(*next);
      }
      return cur;
    }
    case Builtin::Print: {
      std::string s;
      for (std::size_t i = 0; i < a.size(); ++i) {
        // A space goes only between two neighbours that are both not text: 1, 2, "a", 3 prints as
        // "1 2a3".
        if (i > 0 && !a[i - 1].IsText() && !a[i].IsText()) s += ' ';
        a[i].PrintTo(s);
      }
      return Value(std::move(s));
    }
    // These have no evaluation here and end in the error below. Naming them instead of using a
    // default lets compilers warn when a new Builtin is not handled.
    case Builtin::None:
    case Builtin::And:
    case Builtin::Or:
    case Builtin::Embed:
      break;
  }
  return Fail("unknown function");
}

Result<Value> CallFunction(const Function& f, std::span<const Value> args) {
  // What `f` does with a time cannot be seen from here, so each argument is reported at full
  // precision before the call.
  for (const Value& arg : args) NoteClockRead(arg, TimeUnit::Exact);
  return f(args);
}

// `time` must hold a Time, as its kind is not checked. An unknown name gives nullopt, and no read
// is reported for it.
std::optional<std::int64_t> TimePart(const Value& time, std::string_view name) {
  const platform::Time& t = time.AsTime();
  std::int64_t n;
  TimeUnit unit;
  if (name == "Year") {
    n = static_cast<int>(t.Date().year());
    unit = TimeUnit::Year;
  } else if (name == "Month") {
    n = static_cast<unsigned>(t.Date().month());
    unit = TimeUnit::Month;
  } else if (name == "Day") {
    n = static_cast<unsigned>(t.Date().day());
    unit = TimeUnit::Day;
  } else if (name == "Hour") {
    n = t.TimeOfDay().hours().count();
    unit = TimeUnit::Hour;
  } else if (name == "Minute") {
    n = t.TimeOfDay().minutes().count();
    unit = TimeUnit::Minute;
  } else if (name == "Second") {
    n = t.TimeOfDay().seconds().count();
    unit = TimeUnit::Second;
  } else {
    return std::nullopt;
  }
  // Every branch that gets here has set both `n` and `unit`; reading Hour, say, reports a
  // dependence on the hour, not on the exact instant.
  NoteClockRead(time, unit);
  return n;
}

}  // namespace platform::tmpl::detail
