/*
 * Builds, inspects and prints the dynamic values that templates work on. Short texts sit inside
 * the value itself; longer texts, containers and streams sit in immutable bodies held by shared
 * pointer, and the kind decides how that pointer is read. Map lookups go through a hash table laid
 * over the map, and record fields are found by hash in the record's type. A stream is the one body
 * that changes after construction: testing its truth may draw an element, which is kept for the
 * next take.
 */
#include "platform/tmpl/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/tmpl/detail/clock.h"
#include "platform/tmpl/detail/escapers.h"

namespace platform::tmpl {

// `text` may be a view of `owned`: equal data pointers mean the string can be moved into the
// shared body instead of copied. Facts are scanned for Text alone, and before that move, while the
// view still holds.
Value::Value(Kind kind, std::string_view text, std::string&& owned) : kind_(kind) {
  if (kind == Kind::Text) facts_ = detail::ScanText(text);
  if (text.size() <= kSmall) {
    // Stored as size plus one, so an inline empty text gives 1 and stays distinct from 0.
    small_ = static_cast<std::uint8_t>(text.size() + 1);
    u_.text = {};
    std::copy(text.begin(), text.end(), u_.text.begin());
  } else if (owned.data() == text.data()) {
    data_ = std::make_shared<const std::string>(std::move(owned));
  } else {
    data_ = std::make_shared<const std::string>(text);
  }
}

// std::move is only a cast here, so the view of `text` is still good when the delegated
// constructor reads it.
Value::Value(std::string text) : Value(Kind::Text, text, std::move(text)) {}

Value::Value(std::string_view text) : Value(Kind::Text, text, std::string()) {}

Value Value::ClockTime(platform::Time time) {
  Value v(time);
  v.clock_ = true;
  return v;
}

Value::Value(List list) : kind_(Kind::List), data_(std::make_shared<const List>(std::move(list))) {}

Value::Value(Map map) : kind_(Kind::Map), data_(std::make_shared<const detail::MapBody>(std::move(map))) {}

Value::Value(IntMap map) : kind_(Kind::IntMap), data_(std::make_shared<const IntMap>(std::move(map))) {}

Value Value::HTML(std::string html) { return Value(Kind::HTML, html, std::move(html)); }

// Relabels a text as HTML without escaping it; the copy shares a long text's body and keeps its
// facts. Other kinds are printed first, so a null becomes empty HTML.
Value Value::AsHTML() const {
  if (kind_ == Kind::Text || kind_ == Kind::HTML) {
    Value v(*this);
    v.kind_ = Kind::HTML;
    return v;
  }
  return HTML(Print());
}

std::optional<std::size_t> Value::FieldIndex(std::string_view name, std::uint64_t hash) const {
  for (std::size_t i = 0, n = FieldCount(); i < n; ++i) {
    // Names are compared only when the hashes agree, so `hash` must be made the way the type's own
    // hashes are, or a field that exists is not found.
    if (u_.type->hashes[i] == hash && u_.type->fields[i] == name) return i;
  }
  return std::nullopt;
}

namespace detail {

// The table size is a power of two, so `mask` can stand in for a modulo, and exceeds the number of
// entries, so an empty place always remains to end a search: 3 entries give 8 places, none gives
// 1. The size is read from `map`, not the moved-from `m`, so `map` has to be initialised first.
// Places point at entries inside `map`, which must not change afterwards.
MapBody::MapBody(Map m) : map(std::move(m)), places(std::bit_ceil(2 * map.size() + 1)) {
  const std::size_t mask = places.size() - 1;
  for (const Map::value_type& entry : map) {
    const std::uint64_t hash = NameHash(entry.first);
    // On a collision the entry takes the next free place, wrapping at the end; Find walks the same
    // way.
    std::size_t i = hash & mask;
    while (places[i].entry) i = (i + 1) & mask;
    places[i] = {hash, &entry};
  }
}

// `hash` must be NameHash of `key`. The first empty place proves the key absent, because insertion
// would have used it.
const Value* MapBody::Find(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = places.size() - 1;
  for (std::size_t i = hash & mask; places[i].entry; i = (i + 1) & mask) {
    if (places[i].hash == hash && places[i].entry->first == key) return &places[i].entry->second;
  }
  return nullptr;
}

}  // namespace detail

namespace detail {

struct StreamBody {
  Value::Next next;
  // What Truth took ahead of the next Take.
  mutable std::optional<Result<std::optional<Value>>> ahead;
};

}  // namespace detail

Value Value::Stream(Next next) {
  return Value(Kind::Stream,
               std::make_shared<const detail::StreamBody>(detail::StreamBody{std::move(next), {}}));
}

// Valid only for a stream. An element or error that Truth drew comes out first, so testing a
// stream loses nothing.
Result<std::optional<Value>> Value::Take() const {
  const auto& stream = *static_cast<const detail::StreamBody*>(data_.get());
  if (!stream.ahead) return stream.next();
  Result<std::optional<Value>> taken = std::move(*stream.ahead);
  // Without the reset, the next call would hand out the moved-from result again.
  stream.ahead.reset();
  return taken;
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::Null:
      return false;
    case Kind::Bool:
      return u_.b;
    case Kind::Int:
      return u_.i != 0;
    case Kind::Float:
      // NaN counts as true, and both zeros as false.
      return u_.f != 0;
    case Kind::Text:
    case Kind::HTML:
      return !AsText().empty();
    case Kind::List:
      return !AsList().empty();
    case Kind::Map:
      return !AsMap().empty();
    case Kind::IntMap:
      return !AsIntMap().empty();
    case Kind::Time:
    case Kind::Record:
      return true;
    case Kind::Stream: {
      const auto& stream = *static_cast<const detail::StreamBody*>(data_.get());
      // Drawn at most once until taken, so repeated tests give the same answer.
      if (!stream.ahead) stream.ahead = stream.next();
      // A failure counts as true, so that the caller goes on to Take and receives the error.
      return !*stream.ahead || stream.ahead->value().has_value();
    }
  }
  return false;
}

std::string_view Value::TypeName() const {
  switch (kind_) {
    case Kind::Null:
      return "nil";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::Text:
      return "text";
    case Kind::HTML:
      return "HTML";
    case Kind::Time:
      return "time";
    case Kind::List:
      return "list";
    case Kind::Map:
      return "map";
    case Kind::IntMap:
      return "int map";
    case Kind::Record:
      return u_.type->name;
    case Kind::Stream:
      return "stream";
  }
  return "?";
}

namespace {

// Shortest text that reads back as `f`, in exponent form for exponents below
// -4 or from 6 on ("1e+06", "0.0001", "3.5").
void printFloat(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, sci.ptr);
  const auto e = s.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  // 123456 has exponent 5 and prints in full; 1234567 has exponent 6 and prints as 1.234567e+06.
  if (exp < -4 || exp >= 6) {
    out.append(s.substr(0, e));
    out += exp < 0 ? "e-" : "e+";
    const int a = exp < 0 ? -exp : exp;
    // Pads the exponent to two digits; larger ones such as 100 stay as they are.
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
}

}  // namespace

std::string FormatTime(const platform::Time& t) {
  const auto date = t.Date();
  const auto tod = t.TimeOfDay();
  const long off = static_cast<long>(t.offset.count());
  // The sign is printed apart from the magnitude, since dividing would lose it for offsets under
  // an hour: -1800 seconds gives -0030, and -12600 gives -0330.
  const long aoff = off < 0 ? -off : off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld %c%02ld%02ld",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(tod.hours().count()),
                static_cast<long>(tod.minutes().count()), static_cast<long>(tod.seconds().count()),
                off < 0 ? '-' : '+', aoff / 3600, aoff % 3600 / 60);
  return buf;
}

void Value::PrintTo(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      return;
    case Kind::Bool:
      out += u_.b ? "true" : "false";
      return;
    case Kind::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, u_.i);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::Float:
      printFloat(out, u_.f);
      return;
    case Kind::Text:
    case Kind::HTML:
      out += AsText();
      return;
    case Kind::Time:
      // Seconds are the finest unit FormatTime writes, so that is the unit noted.
      detail::NoteClockRead(*this, detail::TimeUnit::Second);
      out += FormatTime(AsTime());
      return;
    default:
      break;
  }
  // Containers print their elements as a debugging aid, nulls inside them as "<nil>".
  auto element = [&out](const Value& v) {
    if (v.IsNull())
      out += "<nil>";
    else
      v.PrintTo(out);
  };
  if (kind_ == Kind::List) {
    out += '[';
    bool first = true;
    for (const Value& v : AsList()) {
      if (!first) out += ' ';
      first = false;
      element(v);
    }
    out += ']';
  } else if (kind_ == Kind::Map) {
    out += "map[";
    bool first = true;
    for (const auto& [k, v] : AsMap()) {
      if (!first) out += ' ';
      first = false;
      out += k;
      out += ':';
      element(v);
    }
    out += ']';
  } else if (kind_ == Kind::IntMap) {
    out += "map[";
    bool first = true;
    for (const auto& [k, v] : AsIntMap()) {
      if (!first) out += ' ';
      first = false;
      out += std::to_string(k);
      out += v ? ":true" : ":false";
    }
    out += ']';
  } else if (kind_ == Kind::Stream) {
    out += "stream";  // printing would use it up
  } else if (kind_ == Kind::Record) {
    out += '{';
    // Values only, in the order of the type's fields and without their names, as in {a 3}.
    for (std::size_t i = 0, n = FieldCount(); i < n; ++i) {
      if (i > 0) out += ' ';
      element(FieldAt(i));
    }
    out += '}';
  }
}

std::string Value::Print() const {
  std::string out;
  PrintTo(out);
  return out;
}

namespace detail {

// The pointer shares ownership with `owner` but points at `text`, so nothing is copied, however
// short the text. `text` must live inside what `owner` keeps alive, and `facts` must be true of
// it, as it is not scanned here.
Value FieldValue(const std::shared_ptr<const void>& owner, const std::string& text, std::uint8_t facts) {
  Value v(Value::Kind::Text, std::shared_ptr<const void>(owner, &text));
  v.facts_ = facts;
  return v;
}

Value FieldValue(const std::shared_ptr<const void>& owner, const std::vector<std::string>& list) {
  List values;
  values.reserve(list.size());
  // Zero facts claim nothing, so writing such an element goes through the escapers. Each element
  // holds `owner` too and can outlive the list.
  for (const std::string& s : list) values.push_back(FieldValue(owner, s, 0));
  return Value(std::move(values));
}

Value FieldValue(const std::shared_ptr<const void>& owner, const IntMap& map) {
  return Value(Value::Kind::IntMap, std::shared_ptr<const void>(owner, &map));
}

}  // namespace detail

}  // namespace platform::tmpl
