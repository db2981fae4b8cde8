#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/tmpl/escape.h"
#include "platform/tmpl/output.h"

namespace platform::tmpl::detail {

// A map key compared in place, eight bytes at a time: keys are short, and
// many share a prefix ("headTitle", "headKeywords").
struct Key {
  std::string_view s;

  static std::uint64_t word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    return w;
  }
  // The order of std::string: bytes as unsigned, then length.
  static bool less(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n >= 8) {
      for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t x = word(a.data() + i), y = word(b.data() + i);
        if (x != y) return x < y;
      }
      // The last eight again: the bytes before are equal.
      const std::uint64_t x = word(a.data() + n - 8), y = word(b.data() + n - 8);
      if (x != y) return x < y;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
      }
    }
    return a.size() < b.size();
  }
  friend bool operator<(const std::string& a, Key b) { return less(a, b.s); }
  friend bool operator<(Key a, const std::string& b) { return less(a.s, b); }
};

// One render: where the output goes and what `embed` includes.
struct Run {
  Out& out;
  const Value& values;
  const Instance* page = nullptr;  // bound to embed while a layout runs
  int depth = 0;
};

// Works out how each position of `inst` runs; once its escaping is done.
void Prepare(Instance& inst);

// Writes `inst` executed with `dot` to run.out.
Result<> Execute(Run& run, const Instance& inst, const Value& dot);

}  // namespace platform::tmpl::detail
