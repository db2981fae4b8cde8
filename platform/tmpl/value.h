#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/record.h"
#include "platform/base/time.h"

namespace platform::tmpl {

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;
// A map whose `index` takes an integer key, as record fields of that type are.
using IntMap = std::map<std::int64_t, bool>;

// A template function: takes the evaluated arguments, returns a value or an error.
using Function = std::function<Result<Value>(std::span<const Value> args)>;

// What one look at a text tells, as bits: a text is looked at once, when it
// is made, so that printing it can skip escaping that would change nothing.
struct TextFacts {
  static constexpr std::uint8_t kValid = 1;  // valid UTF-8
  static constexpr std::uint8_t kPlain = 2;  // valid, and nothing in it that HTML escaping replaces
  // Only ASCII letters, digits and - . _ ~, which most escapers keep.
  static constexpr std::uint8_t kWord = 4;
};

// A text, integer or boolean field of a record seen where it lies, without a
// Value made of it; Other for the fields that need one.
struct FieldView {
  enum class Kind : std::uint8_t { Other, Text, Int, Bool };
  Kind kind = Kind::Other;
  std::uint8_t facts = 0;  // TextFacts of a text
  std::string_view text;
  std::int64_t i = 0;
  bool b = false;
};

namespace detail {

// The hash by which maps and records find a name (FNV-1a); templates hash
// the names they read once, when parsed.
constexpr std::uint64_t NameHash(std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  return h;
}

// A map as values hold it, with its entries placed by the hashes of their
// keys (open addressing, at least twice as many places as entries).
struct MapBody {
  struct Place {
    std::uint64_t hash = 0;
    const Map::value_type* entry = nullptr;  // null: an empty place
  };
  explicit MapBody(Map m);
  const Value* Find(std::string_view key, std::uint64_t hash) const;

  Map map;
  std::vector<Place> places;
};

struct FieldRef;

// How templates see one record type: its name and its fields in declaration order.
struct RecordType {
  std::string_view name;
  std::span<const std::string_view> fields;
  std::span<const std::uint64_t> hashes;  // NameHash of each field
  Value (*field)(const std::shared_ptr<const void>& record, std::size_t i);
  const FieldRef& (*ref)(std::size_t i);
};

// One field of one record type, which a template position may keep once it
// has found the field by name.
struct FieldRef {
  const RecordType* type;
  std::size_t index;
  FieldView (*view)(const void* record);
};

// The TextFacts of `s`.
std::uint8_t ScanText(std::string_view s);

// A record as values hold it, with the TextFacts of its text fields.
template <class R>
struct RecordBody {
  explicit RecordBody(R r);
  R record;
  std::array<std::uint8_t, std::tuple_size_v<decltype(R::Fields())>> facts{};
};

template <class R>
struct RecordTraits;

// A field of a record as a value; texts and containers stay inside the record.
Value FieldValue(const std::shared_ptr<const void>& owner, const std::string& text, std::uint8_t facts);
Value FieldValue(const std::shared_ptr<const void>& owner, const std::vector<std::string>& list);
Value FieldValue(const std::shared_ptr<const void>& owner, const IntMap& map);

}  // namespace detail

// A render value: immutable once built, and cheap to copy, since copies share
// one reference-counted body; short texts and times are kept in the value
// itself. Values may be read by many renders on many threads at once.
class Value {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Int,
    Float,
    Text,
    HTML,
    Time,
    List,
    Map,
    IntMap,
    Record,
    Stream
  };
  // Gives a stream's next element, nothing after the last one, or the error that ends the stream.
  using Next = std::function<Result<std::optional<Value>>()>;

  Value() = default;
  Value(bool b) : kind_(Kind::Bool) { u_.b = b; }
  Value(std::int64_t i) : kind_(Kind::Int) { u_.i = i; }
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(double f) : kind_(Kind::Float) { u_.f = f; }
  Value(std::string text);
  Value(std::string_view text);
  Value(const char* text) : Value(std::string_view(text)) {}
  Value(platform::Time time) : kind_(Kind::Time) { u_.time = time; }
  Value(List list);
  Value(Map map);
  Value(IntMap map);

  // A time read from a clock, which a later render would read otherwise: a
  // render that prints it notes until when its output holds (RenderInfo).
  static Value ClockTime(platform::Time time);
  // Markup the engine inserts unchanged into element text.
  static Value HTML(std::string html);
  // This text trusted as HTML, sharing its storage; other kinds are printed first.
  Value AsHTML() const;

  // Texts are looked at once here (TextFacts).
  template <record::Described R>
  static Value Record(R record) {
    auto body = std::make_shared<const detail::RecordBody<R>>(std::move(record));
    return Value(&detail::RecordTraits<R>::kType, std::shared_ptr<const void>(std::move(body)));
  }
  // The same for a shared record, which is copied.
  template <record::Described R>
  static Value Record(const std::shared_ptr<const R>& record) {
    return Record(R(*record));
  }
  // A list of records that share one allocation.
  template <record::Described R>
  static Value Records(std::vector<R> records) {
    std::vector<detail::RecordBody<R>> bodies;
    bodies.reserve(records.size());
    for (R& r : records) bodies.emplace_back(std::move(r));
    auto all = std::make_shared<const std::vector<detail::RecordBody<R>>>(std::move(bodies));
    List list;
    list.reserve(all->size());
    for (const detail::RecordBody<R>& b : *all) {
      list.push_back(Value(&detail::RecordTraits<R>::kType, std::shared_ptr<const void>(all, &b)));
    }
    return Value(std::move(list));
  }

  // Elements made as a range takes them, for a list too long to hold at
  // once, such as rows while they arrive from a database. Unlike the other
  // values a stream is used up as it is read: it serves one render, on one
  // thread. Its Truth takes an element ahead, which the next Take returns; an
  // error counts as an element there, so that the range after the test fails.
  static Value Stream(Next next);
  // The next element of a stream.
  Result<std::optional<Value>> Take() const;

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsText() const { return kind_ == Kind::Text; }
  bool IsHTML() const { return kind_ == Kind::HTML; }
  bool IsNumber() const { return kind_ == Kind::Int || kind_ == Kind::Float; }
  bool IsClockTime() const { return kind_ == Kind::Time && clock_; }
  // The TextFacts of a text, found when it was made.
  std::uint8_t Facts() const { return facts_; }

  bool AsBool() const { return u_.b; }
  std::int64_t AsInt() const { return u_.i; }
  double AsFloat() const { return kind_ == Kind::Int ? static_cast<double>(u_.i) : u_.f; }
  // The text of a Text or HTML value; empty for other kinds.
  std::string_view AsText() const {
    if (kind_ != Kind::Text && kind_ != Kind::HTML) return {};
    if (small_ != 0) return {u_.text.data(), small_ - 1u};
    return *static_cast<const std::string*>(data_.get());
  }
  const platform::Time& AsTime() const { return u_.time; }
  const List& AsList() const { return *static_cast<const List*>(data_.get()); }
  const Map& AsMap() const { return static_cast<const detail::MapBody*>(data_.get())->map; }
  // The entry of a map, `hash` being NameHash(key); null when there is none.
  const Value* Find(std::string_view key, std::uint64_t hash) const {
    return static_cast<const detail::MapBody*>(data_.get())->Find(key, hash);
  }
  const IntMap& AsIntMap() const { return *static_cast<const IntMap*>(data_.get()); }

  // The record's type name, or empty when this is no record.
  std::string_view RecordName() const { return kind_ == Kind::Record ? u_.type->name : std::string_view(); }
  std::size_t FieldCount() const { return kind_ == Kind::Record ? u_.type->fields.size() : 0; }
  std::string_view FieldName(std::size_t i) const { return u_.type->fields[i]; }
  Value FieldAt(std::size_t i) const { return u_.type->field(data_, i); }
  // The field called `name`, `hash` being NameHash(name).
  std::optional<std::size_t> FieldIndex(std::string_view name, std::uint64_t hash) const;
  // The field without making a value of it; valid while this record lives.
  FieldView View(const detail::FieldRef& field) const { return field.view(data_.get()); }
  // The same for all records of one type, null for other values.
  const detail::RecordType* RecordType() const { return kind_ == Kind::Record ? u_.type : nullptr; }

  // What `if` sees: false, 0, empty text, empty list or map and null are false.
  bool Truth() const;
  // The text a template prints for this value.
  std::string Print() const;
  void PrintTo(std::string& out) const;
  // A short name of the kind, for messages ("text", "list", the record's name).
  std::string_view TypeName() const;

 private:
  Value(const detail::RecordType* type, std::shared_ptr<const void> record)
      : kind_(Kind::Record), data_(std::move(record)) {
    u_.type = type;
  }
  Value(Kind kind, std::shared_ptr<const void> data) : kind_(kind), data_(std::move(data)) {}
  // Fields of records are kept alive by their record rather than copied.
  friend Value detail::FieldValue(const std::shared_ptr<const void>& owner, const std::string& text,
                                  std::uint8_t facts);
  friend Value detail::FieldValue(const std::shared_ptr<const void>& owner, const IntMap& map);
  // A Text or HTML value of `text`, kept in place when it is short.
  Value(Kind kind, std::string_view text, std::string&& owned);

  static constexpr std::size_t kSmall = 16;

  Kind kind_ = Kind::Null;
  std::uint8_t facts_ = 0;  // Text
  std::uint8_t small_ = 0;  // Text, HTML: 1 + the length of a text kept in u_, 0 when data_ holds it
  bool clock_ = false;      // Time: read from a clock
  union {
    bool b;
    std::int64_t i;
    double f;
    const detail::RecordType* type;
    std::array<char, kSmall> text;
    platform::Time time;
  } u_{};
  std::shared_ptr<const void> data_;
};

namespace detail {

inline Value FieldValue(const std::shared_ptr<const void>&, std::int64_t i) { return Value(i); }
inline Value FieldValue(const std::shared_ptr<const void>&, bool b) { return Value(b); }

inline FieldView ViewOf(const std::string& text, std::uint8_t facts) {
  return {FieldView::Kind::Text, facts, text, 0, false};
}
inline FieldView ViewOf(std::int64_t i, std::uint8_t) { return {FieldView::Kind::Int, 0, {}, i, false}; }
inline FieldView ViewOf(bool b, std::uint8_t) { return {FieldView::Kind::Bool, 0, {}, 0, b}; }
template <class T>
FieldView ViewOf(const T&, std::uint8_t) {
  return {};
}

// Text fields carry their TextFacts into the values made of them; other
// members take no facts.
template <class M>
Value FieldValueOf(const std::shared_ptr<const void>& owner, const M& member, std::uint8_t facts) {
  if constexpr (std::is_same_v<M, std::string>)
    return FieldValue(owner, member, facts);
  else
    return FieldValue(owner, member);
}

template <class R>
struct RecordTraits {
  static constexpr auto kFields = R::Fields();
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(kFields)>;
  static constexpr std::array<std::string_view, kCount> kNames = [] {
    std::array<std::string_view, kCount> names;
    for (std::size_t i = 0; i < kCount; ++i) names[i] = kFields[i].name;
    return names;
  }();
  static constexpr std::array<std::uint64_t, kCount> kHashes = [] {
    std::array<std::uint64_t, kCount> hashes;
    for (std::size_t i = 0; i < kCount; ++i) hashes[i] = NameHash(kFields[i].name);
    return hashes;
  }();

  static Value field(const std::shared_ptr<const void>& record, std::size_t i) {
    const auto* body = static_cast<const RecordBody<R>*>(record.get());
    return std::visit([&](auto member) { return FieldValueOf(record, body->record.*member, body->facts[i]); },
                      kFields[i].member);
  }
  template <std::size_t I>
  static FieldView view(const void* record) {
    constexpr auto member = std::get<kFields[I].member.index()>(kFields[I].member);
    const auto* body = static_cast<const RecordBody<R>*>(record);
    return ViewOf(body->record.*member, body->facts[I]);
  }
  static const FieldRef& ref(std::size_t i) { return kRefs[i]; }

  static constexpr RecordType kType{R::kName, kNames, kHashes, &field, &ref};
  static constexpr std::array<FieldRef, kCount> kRefs = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldRef, kCount>{FieldRef{&kType, I, &view<I>}...};
  }
  (std::make_index_sequence<kCount>{});
};

template <class R>
RecordBody<R>::RecordBody(R r) : record(std::move(r)) {
  for (std::size_t i = 0; i < RecordTraits<R>::kCount; ++i) {
    if (const auto* text = std::get_if<std::string R::*>(&RecordTraits<R>::kFields[i].member))
      facts[i] = ScanText(record.*(*text));
  }
}

}  // namespace detail

// The time as templates print it: "2006-01-02 15:04:05 +0300".
std::string FormatTime(const platform::Time& t);

}  // namespace platform::tmpl
