#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/utf8.h"
#include "platform/tmpl/detail/ast.h"

// What the escapers of the languages share: replacement tables for ASCII
// bytes and the copy that applies one, and what each step keeps, for KeptBy.
namespace platform::tmpl::detail {

// What each ASCII byte becomes; empty for the bytes a step keeps.
using Table = std::array<std::string_view, 128>;

// The replacements of the Unquoted step, and of JSString, JSTemplate or JSRegexp.
const Table& UnquotedTable();
const Table& JSTable(Escaper e);
// The ASCII bytes that URLNormalize and CSSString keep.
bool URLKeeps(unsigned char c);
bool CSSStringKeeps(unsigned char c);

template <bool kJSLines>
struct Special {
  // The bytes of valid UTF-8 that need a look: those with a replacement, and
  // for JavaScript the first byte of U+2028 and U+2029.
  static constexpr std::array<bool, 256> of(const Table& table) {
    std::array<bool, 256> special{};
    for (std::size_t b = 0; b < 128; ++b) special[b] = !table[b].empty();
    special[0xE2] = kJSLines;
    return special;
  }
};

// Copies `s` to `out`, replacing ASCII bytes that have an entry in `table`
// and invalid UTF-8; for JavaScript also U+2028 and U+2029, which end lines there.
template <bool kJSLines>
void EscapeWith(std::string& out, std::string_view s, const Table& table,
                const std::array<bool, 256>& special, std::string_view invalid) {
  const bool valid = utf8::Valid(s);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t run = 0, i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  if (valid) {
    while (true) {
      while (i < n && !special[p[i]]) ++i;
      if (i == n) break;
      if (p[i] < 0x80) {
        flush();
        out += table[p[i]];
        run = ++i;
      } else if (i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        flush();
        out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        run = i += 3;
      } else {
        ++i;
      }
    }
    flush();
    return;
  }
  while (i < n) {
    const unsigned b = p[i];
    if (b < 0x80) {
      if (table[b].empty()) {
        ++i;
        continue;
      }
      flush();
      out += table[b];
      run = ++i;
      continue;
    }
    const std::size_t len = utf8::SequenceLength(p + i, n - i);
    if (len == 0) {
      flush();
      out += invalid;
      run = ++i;
      continue;
    }
    if (kJSLines && b == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      flush();
      out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      run = i + 3;
    }
    i += len;
  }
  flush();
}

}  // namespace platform::tmpl::detail
