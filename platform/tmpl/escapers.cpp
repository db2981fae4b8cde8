#include "platform/tmpl/detail/escapers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/text.h"
#include "platform/tmpl/detail/clock.h"

namespace platform::tmpl::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t runeAt(std::string_view s, std::size_t i, std::uint32_t* rune) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t r, min;
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return n;
}

using Table = std::array<std::string_view, 128>;

// The length of the valid UTF-8 sequence at p (its first byte >= 0x80), 0 when there is none.
inline std::size_t utf8Len(const unsigned char* p, std::size_t left) {
  const unsigned b0 = p[0];
  auto cont = [p](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return left >= 2 && cont(1) ? 2 : 0;
  if (b0 < 0xF0) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] >= 0xA0)) return 0;  // overlong, surrogate
    return 3;
  }
  if (b0 < 0xF5) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// Whether p[0..n) is valid UTF-8.
bool validUTF8(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time while they hold only one- and two-byte sequences,
    // which covers ASCII and Cyrillic text without a branch per character.
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t carry = 0;  // 0x80 when the byte before p[i] starts a two-byte sequence
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t high = w & kHigh;
      if (high == 0 && carry == 0) {
        i += 8;
        continue;
      }
      const std::uint64_t bit6 = (w << 1) & kHigh, bit5 = (w << 2) & kHigh;
      const std::uint64_t cont = high & ~bit6, lead = high & bit6 & ~bit5;
      if (high & bit6 & bit5) break;  // a longer sequence: checked one by one below
      // C0 and C1 would spell ASCII characters the long way.
      const std::uint64_t payload = w & 0x1E1E1E1E1E1E1E1EULL;
      const std::uint64_t zero = ~(((payload & kLow7) + kLow7) | payload | kLow7);
      if ((lead & zero) != 0 || ((lead << 8) | carry) != cont) return false;
      carry = (lead >> 56) & 0x80;
      i += 8;
    }
    if (carry) --i;
  }
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8Len(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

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
void escapeWith(std::string& out, std::string_view s, const Table& table,
                const std::array<bool, 256>& special, std::string_view invalid, bool valid) {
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
    const std::size_t len = utf8Len(p + i, n - i);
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

constexpr Table htmlTable() {
  Table t{};
  t['\0'] = kReplacement;
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  return t;
}

constexpr Table unquotedTable() {
  Table t = htmlTable();
  t['\t'] = "&#9;";
  t['\n'] = "&#10;";
  t['\v'] = "&#11;";
  t['\f'] = "&#12;";
  t['\r'] = "&#13;";
  t[' '] = "&#32;";
  t['='] = "&#61;";
  t['`'] = "&#96;";
  return t;
}

constexpr std::string_view kHex = "0123456789ABCDEF";

// \u00XX for every control character, the same for characters that could end
// the literal or the element around it.
constexpr Table jsTable() {
  Table t{};
  constexpr std::string_view controls[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int i = 0; i < 32; ++i) t[i] = controls[i];
  t[0x7F] = "\\u007f";
  t['"'] = "\\u0022";
  t['\''] = "\\u0027";
  t['&'] = "\\u0026";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['\\'] = "\\\\";
  t['/'] = "\\/";
  t['`'] = "\\u0060";
  return t;
}

constexpr Table jsTemplateTable() {
  Table t = jsTable();
  t['$'] = "\\u0024";
  t['{'] = "\\u007b";
  t['}'] = "\\u007d";
  return t;
}

constexpr Table jsRegexpTable() {
  Table t = jsTable();
  for (char c : std::string_view("$()*+-.?[]^{|}")) {
    // Each becomes a backslash and itself; the views live in this static string.
    constexpr std::string_view escaped = "\\$\\(\\)\\*\\+\\-\\.\\?\\[\\]\\^\\{\\|\\}";
    const std::size_t at = std::string_view("$()*+-.?[]^{|}").find(c);
    t[static_cast<unsigned char>(c)] = escaped.substr(at * 2, 2);
  }
  return t;
}

constexpr Table kHTML = htmlTable();
constexpr Table kUnquoted = unquotedTable();
constexpr Table kJS = jsTable();
constexpr Table kJSTemplate = jsTemplateTable();
constexpr Table kJSRegexp = jsRegexpTable();
constexpr auto kUnquotedSpecial = Special<false>::of(kUnquoted);
constexpr auto kJSSpecial = Special<true>::of(kJS);
constexpr auto kJSTemplateSpecial = Special<true>::of(kJSTemplate);
constexpr auto kJSRegexpSpecial = Special<true>::of(kJSRegexp);

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void percent(std::string& out, unsigned char b) {
  const char code[3] = {'%', kHex[b >> 4], kHex[b & 15]};
  out.append(code, 3);
}

// Reserved characters a URL keeps as they are; ' ( ) are encoded too so that
// the URL stays inside single-quoted attributes and CSS url(...).
bool keptReserved(unsigned char c) {
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

// What URL normalising keeps as it is.
bool urlKeeps(unsigned char c) { return Unreserved(c) || keptReserved(c); }

}  // namespace

namespace {

bool valid(std::string_view s) {
  return validUTF8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Bytes 0x80 and up, HTML's special ASCII bytes and NUL: what HTML escaping
// has to look at more closely.
constexpr std::array<bool, 256> htmlLook() {
  std::array<bool, 256> look{};
  for (std::size_t b = 0; b < 256; ++b) look[b] = b >= 0x80 || !kHTML[b].empty();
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
    for (std::size_t k = 0; k < kHTML[b].size(); ++k) all[b].text[k] = kHTML[b][k];
    all[b].size = kHTML[b].size();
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
    if (!kWrite) return kHTML[b].empty() ? i + 1 : std::string_view::npos;
    if (kHTML[b].empty())
      *d++ = static_cast<char>(b);
    else
      htmlEntity(static_cast<unsigned char>(b), d);
    return i + 1;
  }
  const std::size_t len = utf8Len(p + i, n - i);
  if (!kWrite) return len == 0 ? std::string_view::npos : i + len;
  if (len == 0) {
    std::memcpy(d, kReplacement.data(), kReplacement.size());
    d += kReplacement.size();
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

bool PlainText(std::string_view s) {
  char* none = nullptr;
  return htmlPass<false>(reinterpret_cast<const unsigned char*>(s.data()), s.size(), none);
}

namespace {

// What an ASCII byte allows a text holding it to be.
constexpr std::array<std::uint8_t, 128> kASCIIFacts = [] {
  std::array<std::uint8_t, 128> facts{};
  for (unsigned b = 0; b < 128; ++b) {
    facts[b] = TextFacts::kValid | (kHTML[b].empty() ? TextFacts::kPlain : 0) |
               (Unreserved(static_cast<unsigned char>(b)) ? TextFacts::kWord : 0);
  }
  return facts;
}();

}  // namespace

std::uint8_t ScanText(std::string_view s) {
  constexpr std::uint8_t kAll = TextFacts::kValid | TextFacts::kPlain | TextFacts::kWord;
  std::uint8_t facts = s.empty() ? kAll & ~TextFacts::kWord : kAll;
  // Short ASCII texts, the usual names and numbers, byte by byte.
  std::size_t i = 0;
  for (; i < s.size() && i < 32; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) break;
    facts &= kASCIIFacts[b];
  }
  if (i == s.size()) return facts;
  if (!PlainText(s)) return valid(s) ? TextFacts::kValid : 0;
  const bool word = (facts & TextFacts::kWord) &&
                    std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                                [](char c) { return Unreserved(static_cast<unsigned char>(c)); });
  return TextFacts::kValid | TextFacts::kPlain | (word ? TextFacts::kWord : 0);
}

void EscapeHTML(std::string& out, std::string_view s) {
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

void EscapeUnquoted(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += kUnsafe;
    return;
  }
  escapeWith<false>(out, s, kUnquoted, kUnquotedSpecial, kReplacement, valid(s));
}

void FilterName(std::string& out, std::string_view s) {
  bool ok = !s.empty();
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (!AlphaNumeric(b) && c != '-' && c != '_') ok = false;
  }
  if (ok && AttrTypeOf(s) != AttrType::Plain) ok = false;
  // Plain text, yet read as a page's encoding, a refresh to a URL, a document
  // or the kind of a script or a link.
  for (std::string_view unsafe :
       {"accept-charset", "charset", "content", "http-equiv", "language", "rel", "srcdoc", "type"}) {
    if (ok && EqualFold(s, unsafe)) ok = false;
  }
  out += ok ? s : kUnsafe;
}

bool SafeURL(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.substr(0, colon).find('/') != std::string_view::npos) return true;
  const std::string scheme = ToLower(s.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool SafeInScheme(std::string_view s) {
  const std::size_t mark = s.find_first_of(":/?#");
  return mark == std::string_view::npos || s[mark] != ':';
}

namespace {

// Copies runs of bytes that `keep` allows, percent-encoding the others; with
// `escapes`, a valid %XX is kept too.
template <class Keep>
void percentEncode(std::string& out, std::string_view s, Keep keep, bool escapes) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (keep(c)) continue;
    if (escapes && c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) continue;
    out.append(s.data() + run, i - run);
    percent(out, c);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace

void NormalizeURL(std::string& out, std::string_view s) { percentEncode(out, s, urlKeeps, true); }

void EscapeURL(std::string& out, std::string_view s) { percentEncode(out, s, Unreserved, false); }

void EscapeJSString(std::string& out, std::string_view s) {
  escapeWith<true>(out, s, kJS, kJSSpecial, "\\ufffd", valid(s));
}

void EscapeJSTemplate(std::string& out, std::string_view s) {
  escapeWith<true>(out, s, kJSTemplate, kJSTemplateSpecial, "\\ufffd", valid(s));
}

void EscapeJSRegexp(std::string& out, std::string_view s) {
  // An empty pattern would turn /.../ into a line comment.
  if (s.empty()) {
    out += "(?:)";
    return;
  }
  escapeWith<true>(out, s, kJSRegexp, kJSRegexpSpecial, "\\ufffd", valid(s));
}

namespace {

void jsonNumber(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  out.append(buf, r.ptr);
}

void jsonQuoted(std::string& out, std::string_view s) {
  out += '"';
  EscapeJSString(out, s);
  out += '"';
}

void json(std::string& out, const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Null:
      out += "null";
      return;
    case K::Bool:
      out += v.AsBool() ? "true" : "false";
      return;
    case K::Int:
      out += std::to_string(v.AsInt());
      return;
    case K::Float:
      jsonNumber(out, v.AsFloat());
      return;
    case K::Text:
    case K::HTML:
      jsonQuoted(out, v.AsText());
      return;
    case K::Time:
      NoteClockRead(v, TimeUnit::Second);
      jsonQuoted(out, FormatTime(v.AsTime()));
      return;
    case K::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.AsList()) {
        if (!first) out += ',';
        first = false;
        json(out, e);
      }
      out += ']';
      return;
    }
    case K::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.AsMap()) {
        if (!first) out += ',';
        first = false;
        jsonQuoted(out, k);
        out += ':';
        json(out, e);
      }
      out += '}';
      return;
    }
    case K::IntMap: {
      out += '{';
      bool first = true;
      for (const auto& [k, b] : v.AsIntMap()) {
        if (!first) out += ',';
        first = false;
        jsonQuoted(out, std::to_string(k));
        out += b ? ":true" : ":false";
      }
      out += '}';
      return;
    }
    case K::Record: {
      out += '{';
      for (std::size_t i = 0, n = v.FieldCount(); i < n; ++i) {
        if (i > 0) out += ',';
        jsonQuoted(out, v.FieldName(i));
        out += ':';
        json(out, v.FieldAt(i));
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void JSValue(std::string& out, const Value& v) {
  using K = Value::Kind;
  // Keep numbers and keywords apart from neighbouring names and operators: x- -1, in true.
  const bool pad = v.kind() == K::Null || v.kind() == K::Bool || v.IsNumber();
  if (pad) out += ' ';
  json(out, v);
  if (pad) out += ' ';
}

bool SafeCSSValue(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case 0:
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
      case '\n':
      case '\r':
      case '\f':
        return false;
      case '-':
        if (i > 0 && s[i - 1] == '-') return false;
        break;
      default:
        if (c >= 0x80) {
          std::uint32_t r;
          const std::size_t len = runeAt(s, i, &r);
          if (len == 0) return false;
          i += len - 1;
        }
    }
  }
  const std::string id = ToLower(s);
  return id.find("expression") == std::string::npos && id.find("mozbinding") == std::string::npos;
}

namespace {

// The ASCII a CSS string keeps as it is.
bool cssStringKeeps(unsigned char c) {
  return c >= 0x20 && c != 0x7F &&
         std::string_view("\"&'()+/:;<=>@[\\]`{}").find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

void EscapeCSSString(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t r = c;
    std::size_t len = 1;
    if (c >= 0x80) {
      len = runeAt(s, i, &r);
      if (len == 0) {
        r = 0xFFFD;
        len = 1;
      }
    }
    const bool escape = c < 0x80 ? !cssStringKeeps(c) : r == 0xFFFD;
    if (!escape) {
      out.append(s.data() + i, len);
      i += len;
      continue;
    }
    if (r == 0) r = 0xFFFD;
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, r, 16);
    out += '\\';
    out.append(buf, res.ptr);
    i += len;
    // A following hex digit or space would be read as part of the escape.
    if (i < s.size() && (isHex(s[i]) || s[i] == ' ')) out += ' ';
  }
}

namespace {

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};
constexpr NamedEntity kEntities[] = {
    {"amp", "&"},      {"lt", "<"},    {"gt", ">"},     {"quot", "\""},  {"apos", "'"}, {"nbsp", "\xC2\xA0"},
    {"colon", ":"},    {"sol", "/"},   {"lpar", "("},   {"rpar", ")"},   {"semi", ";"}, {"Tab", "\t"},
    {"NewLine", "\n"}, {"comma", ","}, {"period", "."}, {"equals", "="}, {"num", "#"},  {"quest", "?"},
    {"grave", "`"},    {"bsol", "\\"}, {"excl", "!"},   {"percnt", "%"},
};

}  // namespace

void AppendUTF8(std::string& out, std::uint32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string DecodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      int base = 10;
      if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) {
        base = 16;
        ++j;
      }
      std::uint32_t r = 0;
      auto res = std::from_chars(s.data() + j, s.data() + s.size(), r, base);
      if (res.ptr != s.data() + j) {
        AppendUTF8(out, r == 0 ? 0xFFFD : r);
        i = static_cast<std::size_t>(res.ptr - s.data());
        if (i < s.size() && s[i] == ';') ++i;
        continue;
      }
    } else {
      bool found = false;
      for (const auto& e : kEntities) {
        if (s.substr(j, e.name.size()) == e.name) {
          out += e.text;
          i = j + e.name.size();
          if (i < s.size() && s[i] == ';') ++i;
          found = true;
          break;
        }
      }
      if (found) continue;
    }
    out += s[i++];
  }
  return out;
}

AttrType AttrTypeOf(std::string_view name) {
  std::string n = ToLower(name);
  if (n.starts_with("data-")) {
    n.erase(0, 5);
  } else if (const auto colon = n.find(':'); colon != std::string::npos) {
    if (n.substr(0, colon) == "xmlns") return AttrType::URL;
    n.erase(0, colon + 1);
  }
  if (n.starts_with("on")) return AttrType::Script;
  if (n == "style") return AttrType::Style;
  if (n.ends_with("srcset")) return AttrType::Srcset;
  for (std::string_view u :
       {"action", "archive", "background", "cite", "classid", "codebase", "data", "formaction", "href",
        "icon", "longdesc", "manifest", "poster", "profile", "src", "usemap", "xmlns", "ping"}) {
    if (n == u) return AttrType::URL;
  }
  if (n.find("src") != std::string::npos || n.find("uri") != std::string::npos ||
      n.find("url") != std::string::npos) {
    return AttrType::URL;
  }
  return AttrType::Plain;
}

namespace {

void keepOnly(KeptBytes& k, bool (*keep)(unsigned char)) {
  for (unsigned b = 0; b < 128; ++b) k[b] = k[b] && keep(static_cast<unsigned char>(b));
}

void dropReplaced(KeptBytes& k, const Table& table) {
  for (unsigned b = 0; b < 128; ++b) k[b] = k[b] && table[b].empty();
}

// What one step keeps, following the transformations above.
KeptBytes keptBy(Escaper e) {
  KeptBytes k;
  k.set();
  switch (e) {
    case Escaper::HTML:
    case Escaper::RCDATA:
      dropReplaced(k, kHTML);
      break;
    case Escaper::Unquoted:
      dropReplaced(k, kUnquoted);
      break;
    case Escaper::URLFilter:
    case Escaper::URLInScheme:
      // Without a colon there is no scheme to refuse.
      keepOnly(k, [](unsigned char c) { return c != ':'; });
      break;
    case Escaper::URLNormalize:
      // A '%' is kept only before two hex digits: it is looked at on the long way.
      keepOnly(k, urlKeeps);
      break;
    case Escaper::URLEscape:
      keepOnly(k, Unreserved);
      break;
    case Escaper::JSString:
      dropReplaced(k, kJS);
      break;
    case Escaper::JSTemplate:
      dropReplaced(k, kJSTemplate);
      break;
    case Escaper::JSRegexp:
      dropReplaced(k, kJSRegexp);
      break;
    case Escaper::CSSString:
      keepOnly(k, cssStringKeeps);
      break;
    case Escaper::Name:
    case Escaper::JSValue:
    case Escaper::CSSValue:
    case Escaper::Drop:
      // Decided by the whole text, or never the text itself.
      k.reset();
      break;
  }
  return k;
}

}  // namespace

KeptBytes KeptBy(std::span<const Escaper> chain) {
  KeptBytes all;
  all.set();
  for (Escaper e : chain) all &= keptBy(e);
  return all;
}

namespace {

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
    case Escaper::URLInScheme:
    case Escaper::CSSValue:
    case Escaper::Drop:
      break;
  }
}

}  // namespace

void EscapeChain(std::string& out, std::string_view text, std::span<const Escaper> chain) {
  // Buffers for the steps between the first and the last, kept per thread so
  // that a chain does not allocate.
  thread_local std::string a, b;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Escaper e = chain[i];
    if (e == Escaper::URLFilter || e == Escaper::URLInScheme) {
      if (!(e == Escaper::URLFilter ? SafeURL(text) : SafeInScheme(text))) text = kUnsafeURL;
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
  Append(out, text);
}

void EscapeValue(std::string& out, const Value& v, std::span<const Escaper> chain) {
  if (chain.empty()) {
    v.PrintTo(out);
    return;
  }
  if (chain[0] == Escaper::Drop) return;
  if (chain[0] == Escaper::HTML && v.IsHTML()) {
    EscapeChain(out, v.AsText(), chain.subspan(1));
  } else if (chain[0] == Escaper::JSValue) {
    std::string literal;
    JSValue(literal, v);
    EscapeChain(out, literal, chain.subspan(1));
  } else if (v.IsText() || v.IsHTML()) {
    EscapeChain(out, v.AsText(), chain);
  } else {
    EscapeChain(out, v.Print(), chain);
  }
}

}  // namespace platform::tmpl::detail
