#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/record.h"
#include "platform/base/time.h"

namespace platform::tmpl {

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;
// A map whose `index` takes an integer key, as record fields of that type are.
using IntMap = std::map<std::int64_t, bool>;

// What one look at a text tells, as bits: a text is looked at once, when it
// is made, so that printing it usually is a copy.
struct TextFacts {
  static constexpr std::uint8_t kValid = 1;  // valid UTF-8
  static constexpr std::uint8_t kPlain = 2;  // valid, and nothing in it that HTML escaping replaces
  // Only ASCII letters, digits and - . _ ~, which most escapers keep.
  static constexpr std::uint8_t kWord = 4;
};

// A field of a record read in place: a text, integer or boolean member, or
// Other for members that need a Value.
struct MemberView {
  enum class Kind : std::uint8_t { Other, Text, Int, Bool };
  Kind kind = Kind::Other;
  std::uint8_t facts = 0;  // of a text
  std::string_view text;
  std::int64_t i = 0;
  bool b = false;
};

namespace detail {

// A key as maps find it: its hash, and its first sixteen bytes zero-padded,
// which with its length tell two keys of at most sixteen bytes apart without
// reading them. A template computes the codes of its names once, when parsed.
struct KeyCode {
  std::uint64_t hash = 0;
  std::uint64_t head[2] = {0, 0};
  std::size_t size = 0;
};
KeyCode CodeOf(std::string_view key);

// The entries of a string-keyed map placed by the hashes of their keys (open
// addressing, at least twice as many places as entries), so that a key with
// a known code is found with about one comparison. The map must outlive it
// unchanged.
template <class Entry>
class CodeIndex {
 public:
  CodeIndex() = default;
  template <class M>
  explicit CodeIndex(const M& map) : places_(std::bit_ceil(2 * map.size() + 1)), mask_(places_.size() - 1) {
    for (const Entry& entry : map) {
      const KeyCode code = CodeOf(entry.first);
      std::size_t i = code.hash & mask_;
      while (places_[i].entry) i = (i + 1) & mask_;
      places_[i] = {code, &entry};
    }
  }

  // The entry of `key`, `code` being CodeOf(key); null when there is none.
  const Entry* Find(std::string_view key, const KeyCode& code) const {
    for (std::size_t i = code.hash & mask_;; i = (i + 1) & mask_) {
      const Place& p = places_[i];
      if (!p.entry) return nullptr;
      if (p.code.head[0] == code.head[0] && p.code.head[1] == code.head[1] && p.code.size == code.size &&
          (code.size <= sizeof code.head || (p.code.hash == code.hash && p.entry->first == key))) {
        return p.entry;
      }
    }
  }

 private:
  struct Place {
    KeyCode code;
    const Entry* entry = nullptr;  // null: an empty place
  };
  std::vector<Place> places_ = std::vector<Place>(1);  // one empty place when there is no entry
  std::size_t mask_ = 0;                               // places_.size() - 1
};

// A map as values hold it, with its index.
struct MapBody {
  explicit MapBody(Map m) : map(std::move(m)), index(map) {}
  Map map;
  CodeIndex<Map::value_type> index;
};

// Whether `s` is valid UTF-8 without any character that HTML escaping replaces.
bool PlainText(std::string_view s);
// The TextFacts of `s`.
std::uint8_t ScanText(std::string_view s);

// A record as values hold it, with what is known of its texts.
template <class R>
struct RecordBody {
  explicit RecordBody(R r);
  R record;
  std::array<std::uint8_t, std::tuple_size_v<decltype(R::Fields())>> facts{};  // of each text field
};

struct RecordType;

// One field of one record type, read straight from a record: what a template
// position keeps once it has met the type.
struct FieldAccess {
  const RecordType* type;
  MemberView (*view)(const void* record);
  std::uint32_t textAt = 0;   // 1 + where a text member lies in the record's body; 0: no text
  std::uint32_t factsAt = 0;  // where the TextFacts of that text lie
};

// How templates see one record type: its name and its fields in declaration order.
struct RecordType {
  std::string_view name;
  std::size_t (*count)();
  std::string_view (*fieldName)(std::size_t i);
  Value (*field)(const std::shared_ptr<const void>& record, std::size_t i);
  MemberView (*view)(const void* record, std::size_t i);
  const FieldAccess* access;  // one per field
};

template <class R>
struct RecordTraits;

// Whether R's field table can be read at compile time.
template <class R>
concept ConstantFields = requires {
  typename std::integral_constant<std::size_t, R::Fields().size()>;
};

}  // namespace detail

// A render value: immutable once built, and cheap to copy, since copies share
// one reference-counted body; short texts and times are kept in the value
// itself. Values may be read by many renders on many threads at once.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Text, HTML, Time, List, Map, IntMap, Record };

  Value() = default;
  Value(bool b) : kind_(Kind::Bool) { u_.b = b; }
  Value(std::int64_t i) : kind_(Kind::Int) { u_.i = i; }
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(double f) : kind_(Kind::Float) { u_.f = f; }
  Value(std::string text);
  Value(std::string_view text);
  Value(const char* text) : Value(std::string_view(text)) {}
  Value(platform::Time time);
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
  // A text kept alive by `text`'s owner rather than copied.
  static Value SharedText(std::shared_ptr<const std::string> text);
  static Value SharedIntMap(std::shared_ptr<const IntMap> map);

  // Texts are looked at once here, so that renders can skip escaping those
  // that need none.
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

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsText() const { return kind_ == Kind::Text; }
  bool IsHTML() const { return kind_ == Kind::HTML; }
  bool IsNumber() const { return kind_ == Kind::Int || kind_ == Kind::Float; }
  bool IsClockTime() const { return kind_ == Kind::Time && facts_ == kClockTime; }
  // What is known of a text since it was made.
  std::uint8_t Facts() const { return facts_; }

  bool AsBool() const { return u_.b; }
  std::int64_t AsInt() const { return u_.i; }
  double AsFloat() const { return kind_ == Kind::Int ? static_cast<double>(u_.i) : u_.f; }
  // The text of a Text or HTML value; empty for other kinds.
  std::string_view AsText() const {
    if (kind_ != Kind::Text && kind_ != Kind::HTML) return {};
    if (small_ != 0) return {u_.text, small_ - 1u};
    return *static_cast<const std::string*>(data_.get());
  }
  const platform::Time& AsTime() const { return u_.time; }
  const List& AsList() const { return *static_cast<const List*>(data_.get()); }
  const Map& AsMap() const { return static_cast<const detail::MapBody*>(data_.get())->map; }
  // The entry of a map, `code` being the CodeOf(key); null when there is none.
  const Value* Find(std::string_view key, const detail::KeyCode& code) const {
    const auto* e = static_cast<const detail::MapBody*>(data_.get())->index.Find(key, code);
    return e ? &e->second : nullptr;
  }
  const IntMap& AsIntMap() const { return *static_cast<const IntMap*>(data_.get()); }

  // The record's type name, or empty when this is no record.
  std::string_view RecordName() const { return kind_ == Kind::Record ? u_.type->name : std::string_view(); }
  std::size_t FieldCount() const { return kind_ == Kind::Record ? u_.type->count() : 0; }
  std::string_view FieldName(std::size_t i) const { return u_.type->fieldName(i); }
  Value FieldAt(std::size_t i) const { return u_.type->field(data_, i); }
  // The field without making a value of it; valid while this record lives.
  MemberView ViewAt(std::size_t i) const { return u_.type->view(data_.get(), i); }
  std::optional<std::size_t> FieldIndex(std::string_view name) const;
  // The same for all records of one type, null for other values.
  const void* RecordType() const { return kind_ == Kind::Record ? u_.type : nullptr; }
  // The field `access` reads, which must be one of this record's type.
  MemberView ViewOf(const detail::FieldAccess& access) const { return access.view(data_.get()); }
  // The text member `access` reads, with its TextFacts, read in place;
  // false when the field is no text.
  bool TextAt(const detail::FieldAccess& access, std::string_view& text, std::uint8_t& facts) const {
    if (access.textAt == 0) return false;
    const auto* body = static_cast<const char*>(data_.get());
    facts = static_cast<std::uint8_t>(body[access.factsAt]);
    text = *reinterpret_cast<const std::string*>(body + access.textAt - 1);
    return true;
  }

  // What `if` sees: false, 0, empty text, empty list or map and null are false.
  // Texts and lists, which most conditions test, are told here without a call.
  bool Truth() const {
    if (kind_ == Kind::Text) return !AsText().empty();
    if (kind_ == Kind::List) return !AsList().empty();
    return truthOf();
  }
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
  // A Text or HTML value of `text`, kept in place when it is short.
  Value(Kind kind, std::string_view text, std::string&& owned);
  bool truthOf() const;

  static constexpr std::size_t kSmall = 16;
  static constexpr std::uint8_t kClockTime = 1;

  Kind kind_ = Kind::Null;
  std::uint8_t facts_ = 0;  // Text; for Time, kClockTime or 0
  std::uint8_t small_ = 0;  // Text, HTML: 1 + the length of a text kept in u_, 0 when data_ holds it
  union {
    bool b;
    std::int64_t i;
    double f;
    const detail::RecordType* type;
    char text[kSmall];
    platform::Time time;
  } u_{};
  std::shared_ptr<const void> data_;
};

namespace detail {

// A member of a record as a value; texts and containers stay inside the record.
Value MemberValue(const std::shared_ptr<const void>& owner, const std::string& text);
Value MemberValue(const std::shared_ptr<const void>& owner, const std::vector<std::string>& list);
Value MemberValue(const std::shared_ptr<const void>& owner, const IntMap& map);
inline Value MemberValue(const std::shared_ptr<const void>&, std::int64_t i) { return Value(i); }
inline Value MemberValue(const std::shared_ptr<const void>&, bool b) { return Value(b); }

inline MemberView ViewOf(const std::string& text) { return {MemberView::Kind::Text, 0, text, 0, false}; }
inline MemberView ViewOf(std::int64_t i) { return {MemberView::Kind::Int, 0, {}, i, false}; }
inline MemberView ViewOf(bool b) { return {MemberView::Kind::Bool, 0, {}, 0, b}; }
template <class T>
MemberView ViewOf(const T&) {
  return {};
}

template <class R>
struct RecordTraits {
  static const auto& fields() {
    static const auto table = R::Fields();
    return table;
  }
  static std::size_t count() { return fields().size(); }
  static std::string_view fieldName(std::size_t i) { return fields()[i].name; }
  static Value field(const std::shared_ptr<const void>& record, std::size_t i) {
    const R& r = static_cast<const RecordBody<R>*>(record.get())->record;
    return std::visit([&](auto member) { return MemberValue(record, r.*member); }, fields()[i].member);
  }
  static MemberView view(const void* record, std::size_t i) {
    const auto* body = static_cast<const RecordBody<R>*>(record);
    MemberView v = std::visit([&](auto member) { return ViewOf(body->record.*member); }, fields()[i].member);
    v.facts = body->facts[i];
    return v;
  }

  // Field I compiled to a plain member read when the table is a constant.
  template <std::size_t I>
  static MemberView viewField(const void* record) {
    if constexpr (ConstantFields<R>) {
      constexpr auto member = R::Fields()[I].member;
      const auto* body = static_cast<const RecordBody<R>*>(record);
      if constexpr (std::holds_alternative<std::string R::*>(member)) {
        const std::string& s = body->record.*std::get<std::string R::*>(member);
        return {MemberView::Kind::Text, body->facts[I], s, 0, false};
      } else if constexpr (std::holds_alternative<std::int64_t R::*>(member)) {
        return ViewOf(body->record.*std::get<std::int64_t R::*>(member));
      } else if constexpr (std::holds_alternative<bool R::*>(member)) {
        return ViewOf(body->record.*std::get<bool R::*>(member));
      } else {
        return {};
      }
    } else {
      return view(record, I);
    }
  }

  static const RecordType kType;
  static const std::array<FieldAccess, std::tuple_size_v<decltype(R::Fields())>> kAccess;
};

// Where `member` lies in a C: the Itanium C++ ABI, which g++ follows,
// represents a pointer to a data member as that offset in bytes. It cannot
// be read at compile time, so the tables below are filled at start-up.
template <class C, class M>
std::uint32_t memberOffset(M C::*member) {
  static_assert(sizeof member == sizeof(std::ptrdiff_t));
  return static_cast<std::uint32_t>(std::bit_cast<std::ptrdiff_t>(member));
}

// Field I of R; a text member is read in place, without a call.
template <class R, std::size_t I>
FieldAccess fieldAccess() {
  FieldAccess a{&RecordTraits<R>::kType, &RecordTraits<R>::template viewField<I>};
  if (const auto* member = std::get_if<std::string R::*>(&RecordTraits<R>::fields()[I].member)) {
    a.textAt = 1 + memberOffset(&RecordBody<R>::record) + memberOffset(*member);
    a.factsAt = memberOffset(&RecordBody<R>::facts) + static_cast<std::uint32_t>(I);
  }
  return a;
}

template <class R, std::size_t... I>
std::array<FieldAccess, sizeof...(I)> accessorsOf(std::index_sequence<I...>) {
  return {fieldAccess<R, I>()...};
}

template <class R>
const std::array<FieldAccess, std::tuple_size_v<decltype(R::Fields())>> RecordTraits<R>::kAccess =
    accessorsOf<R>(std::make_index_sequence<std::tuple_size_v<decltype(R::Fields())>>{});

template <class R>
constexpr RecordType RecordTraits<R>::kType{R::kName, &count, &fieldName, &field, &view, kAccess.data()};

template <class R>
RecordBody<R>::RecordBody(R r) : record(std::move(r)) {
  const auto& fields = RecordTraits<R>::fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (const auto* text = std::get_if<std::string R::*>(&fields[i].member))
      facts[i] = ScanText(record.*(*text));
  }
}

}  // namespace detail

// The time as templates print it: "2006-01-02 15:04:05 +0300".
std::string FormatTime(const platform::Time& t);

}  // namespace platform::tmpl
