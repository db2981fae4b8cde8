#include "platform/base/html.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::html {

namespace {

// Bytes 0x80 and up, HTML's special ASCII bytes and NUL: what HTML escaping
// has to look at more closely.
constexpr std::array<bool, 256> htmlLook() {
  std::array<bool, 256> look{};
  for (std::size_t b = 0; b < 256; ++b) look[b] = b >= 0x80 || !kReferences[b].empty();
  return look;
}
constexpr auto kHTMLLook = htmlLook();

// The references HTML escaping writes, each readable as eight bytes.
struct Entity {
  char text[8];
  std::size_t size;
};
constexpr std::array<Entity, 128> htmlEntities() {
  std::array<Entity, 128> all{};
  for (std::size_t b = 0; b < 128; ++b) {
    for (std::size_t k = 0; k < kReferences[b].size(); ++k) all[b].text[k] = kReferences[b][k];
    all[b].size = kReferences[b].size();
  }
  return all;
}
constexpr auto kHTMLEntities = htmlEntities();

// Writes the reference for the special ASCII byte b at d, which has room for eight bytes.
inline void htmlEntity(unsigned char b, char*& d) {
  const Entity& e = kHTMLEntities[b];
  std::memcpy(d, e.text, 8);
  d += e.size;
}

// The HTML escape of the character at p[i] written at d; returns where the next one starts.
// With kWrite false nothing is written and npos says the character would change.
template <bool kWrite>
inline std::size_t htmlChar(const unsigned char* p, std::size_t i, std::size_t n, char*& d) {
  const unsigned b = p[i];
  if (b < 0x80) {
    if (!kWrite) return kReferences[b].empty() ? i + 1 : std::string_view::npos;
    if (kReferences[b].empty())
      *d++ = static_cast<char>(b);
    else
      htmlEntity(static_cast<unsigned char>(b), d);
    return i + 1;
  }
  const std::size_t len = utf8::SequenceLength(p + i, n - i);
  if (!kWrite) return len == 0 ? std::string_view::npos : i + len;
  if (len == 0) {
    std::memcpy(d, utf8::kReplacement.data(), utf8::kReplacement.size());
    d += utf8::kReplacement.size();
    return i + 1;
  }
  for (std::size_t k = 0; k < len; ++k) d[k] = static_cast<char>(p[i + k]);
  d += len;
  return i + len;
}

#if defined(__SSE2__)
// Sixteen bytes, from bit `from` on: where HTML's special bytes are, where
// two-byte sequences start, and whether they hold only ASCII and valid two-byte
// sequences, the first of them continuing one when `carry`.
struct Block {
  unsigned special;
  unsigned lead;
  bool simple;
};

inline __m128i byte(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }

// Where in v, from bit `from` on, HTML's special bytes are.
inline unsigned specials(__m128i v, unsigned from) {
  // '<' and '>' differ in bit 1 only, '&' and '\'' in bit 0.
  const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, byte(0x02)), byte('>'));
  const __m128i ampQuote = _mm_cmpeq_epi8(_mm_or_si128(v, byte(0x01)), byte('\''));
  const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, byte('"')), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
  const auto all =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(angle, ampQuote), other)));
  return all & (0xFFFFu << from) & 0xFFFFu;
}

inline Block classify(__m128i v, unsigned carry, unsigned from) {
  const unsigned keep = (0xFFFFu << from) & 0xFFFFu;
  auto mask = [keep](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)) & keep; };
  Block b;
  b.special = specials(v, from);
  const unsigned high = mask(v);
  b.lead = 0;
  b.simple = true;
  if ((high | carry) != 0) {
    auto bits = [&](unsigned char m, unsigned char want) {
      return mask(_mm_cmpeq_epi8(_mm_and_si128(v, byte(m)), byte(want)));
    };
    b.lead = bits(0xE0, 0xC0);
    const unsigned cont = bits(0xC0, 0x80);
    // C0 and C1 would spell ASCII characters the long way.
    const unsigned overlong = bits(0xFE, 0xC0);
    b.simple = (high & ~(b.lead | cont)) == 0 && overlong == 0 &&
               cont == (((b.lead << 1) | (carry << from)) & 0xFFFFu);
  }
  return b;
}

// Writes q[from..16) with the special bytes at `special` replaced. `avail`
// bytes from q on may be read; with sixteen past the block, each run between
// special bytes is copied in one move.
inline void patch(const unsigned char* q, unsigned from, unsigned special, std::size_t avail, char*& d) {
  for (unsigned at = from;;) {
    const unsigned k = special != 0 ? static_cast<unsigned>(std::countr_zero(special)) : 16;
    if (avail >= at + 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at)));
    else
      std::memcpy(d, q + at, k - at);
    d += k - at;
    if (special == 0) return;
    htmlEntity(q[k], d);
    at = k + 1;
    special &= special - 1;
  }
}
#endif

// One pass over p[0..n): with kWrite its HTML escape is written at d, which
// moves past it; without, false says some character would change.
template <bool kWrite>
bool htmlPass(const unsigned char* p, std::size_t n, char*& d) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time while they hold only ASCII and valid two-byte
  // sequences, as Latin and Cyrillic text does; other blocks go character by character.
  unsigned carry = 0;  // 1 when the byte before p[i] starts a two-byte sequence
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const Block b = classify(v, carry, 0);
    if (b.simple) {
      if (b.special == 0) {
        if constexpr (kWrite) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
          d += 16;
        }
      } else {
        if (!kWrite) return false;
        patch(p + i, 0, b.special, n - i, d);
      }
      i += 16;
      carry = b.lead >> 15;
      continue;
    }
    if (carry) {
      // The block starts inside a character begun in the one before.
      --i;
      if constexpr (kWrite) --d;
      carry = 0;
    }
    for (const std::size_t stop = i + 16; i < stop;) {
      i = htmlChar<kWrite>(p, i, n, d);
      if (!kWrite && i == std::string_view::npos) return false;
    }
  }
  if (carry) {
    --i;
    if constexpr (kWrite) --d;
  }
  if (n >= 16 && i < n) {
    // The rest, read as the end of a block that overlaps what is done.
    const std::size_t base = n - 16;
    const auto from = static_cast<unsigned>(i - base);
    const Block b = classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + base)), 0, from);
    if (b.simple && (b.lead >> 15) == 0) {
      if (b.special != 0 && !kWrite) return false;
      if constexpr (kWrite) patch(p + base, from, b.special, 16, d);
      return true;
    }
  }
#endif
  while (i < n) {
    if (!kHTMLLook[p[i]]) {
      if constexpr (kWrite) *d++ = static_cast<char>(p[i]);
      ++i;
      continue;
    }
    i = htmlChar<kWrite>(p, i, n, d);
    if (!kWrite && i == std::string_view::npos) return false;
  }
  return true;
}

// Long texts are escaped in pieces of at most this many bytes, so that the
// room asked for stays near what is written.
constexpr std::size_t kHTMLPiece = 4096;
// Pieces near the end of the room a string has are at most this long.
constexpr std::size_t kHTMLTail = 256;

// Where to end a piece of `s` of at most `max` bytes without cutting a character.
std::size_t pieceEnd(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t end = max;
  // Past three continuation bytes no character reaches back over the cut.
  for (int k = 0; k < 3 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80; ++k) --end;
  return end;
}

}  // namespace

bool Plain(std::string_view s) {
  char* none = nullptr;
  return htmlPass<false>(reinterpret_cast<const unsigned char*>(s.data()), s.size(), none);
}

void Escape(std::string& out, std::string_view s) {
  // A reference takes at most five bytes, and a block of sixteen may be stored whole.
  constexpr std::size_t kPerByte = 5;
  constexpr std::size_t kBlock = 16;
  constexpr auto worstCase = [](std::size_t n) { return kPerByte * n + kBlock; };
  const auto input = [](std::string_view piece) {
    return reinterpret_cast<const unsigned char*>(piece.data());
  };
  while (!s.empty()) {
    const std::size_t used = out.size();
    const std::size_t room = out.capacity() - used;
    std::size_t n = pieceEnd(s, kHTMLPiece);
    if (worstCase(n) > room && room >= worstCase(kHTMLTail)) n = pieceEnd(s, (room - kBlock) / kPerByte);
    if (worstCase(n) > room) {
      // Asking for the worst case past the room would double a string that
      // was reserved for what the page needs: the last piece goes through a
      // buffer of its own, and the string grows only if the bytes need it.
      n = pieceEnd(s, kHTMLTail);
      std::array<char, worstCase(kHTMLTail)> buffer;
      char* end = buffer.data();
      htmlPass<true>(input(s), n, end);
      out.append(buffer.data(), end);
    } else {
      out.resize_and_overwrite(used + worstCase(n), [&](char* buf, std::size_t) {
        char* end = buf + used;
        htmlPass<true>(input(s), n, end);
        return static_cast<std::size_t>(end - buf);
      });
    }
    s.remove_prefix(n);
  }
}

std::string Escape(std::string_view s) {
  std::string out;
  Escape(out, s);
  return out;
}

}  // namespace platform::html
