#pragma once

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/tmpl/program.h"
#include "platform/tmpl/sanitize.h"
#include "platform/tmpl/value.h"

// Where renders write, and how an Action's value gets there through its escapers.
namespace platform::tmpl::detail {

// The output of one render. Bytes go through a raw pointer straight into the
// string's own storage, which is grown ahead of need; the string is cut back
// to what was written when the render ends.
class Out {
 public:
  // How far past what it keeps a write may scribble.
  static constexpr std::size_t kSlack = 64;

  // Appends to `s`, expecting about `expect` bytes.
  Out(std::string& s, std::size_t expect);
  ~Out();
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Where `n` bytes, and kSlack more, may be written; Advance past what was.
  char* Room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n + kSlack) grow(n);
    return p_;
  }
  void Advance(char* to) { p_ = to; }
  void Put(std::string_view s) {
    char* d = Room(s.size());
    if (s.size() <= 32)
      CopyShort(d, s.data(), s.size());
    else
      std::memcpy(d, s.data(), s.size());
    p_ = d + s.size();
  }
  std::size_t Written() const { return static_cast<std::size_t>(p_ - s_.data()) - start_; }

  // The string holding just what was written, for code that appends to a
  // string; Resume before writing here again.
  std::string& Text();
  void Resume();

 private:
  void open(std::size_t used, std::size_t more);
  void grow(std::size_t n);

  std::string& s_;
  std::size_t start_;
  char* p_ = nullptr;
  char* end_ = nullptr;
  bool open_ = false;
};

// Writes `text` through the escaping `chain`, step by step.
void EscapeChain(std::string& out, std::string_view text, std::span<const Escaper> chain);

// Whether the chain is HTML escaping alone, which a plain text passes unchanged.
bool HTMLOnly(std::span<const Escaper> chain);

// What the Action `op` prints of a value, straight to the output; the
// escapers run step by step only when the op cannot tell that the value
// comes out as it is.
void Print(Out& out, const Value& v, const Op& op);
// The same for a field viewed in a record, at an op in Chain mode.
void Print(Out& out, const MemberView& m, const Op& op);
// A text at an op in Chain mode; `valid` says it is known to be valid UTF-8.
void PrintSlowly(Out& out, std::string_view s, bool valid, const Op& op);

// Whether `s` is ASCII the chain keeps: the usual text of URLs and names.
[[gnu::always_inline]] inline bool KeptASCII(const Kept& kept, std::string_view s) {
  if (s.empty()) return kept.empty;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || !kept.ascii[b]) return false;
  }
  return true;
}

// A text at an op in Chain mode, with its TextFacts.
[[gnu::always_inline]] inline void PrintText(Out& out, std::string_view s, std::uint8_t facts, const Op& op) {
  if ((facts & op.enough) || (!op.html && KeptASCII(*op.kept, s)))
    out.Put(s);
  else
    PrintSlowly(out, s, facts & TextFacts::kValid, op);
}

}  // namespace platform::tmpl::detail
