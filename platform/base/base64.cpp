/*
 * Encodes and decodes Base64 with one pair of routines, driven by a table that holds the letters,
 * their reverse lookup and whether '=' fills the last group. Both tables are built at compile
 * time, and the public functions only choose between them.
 */
#include "platform/base/base64.h"

#include <array>
#include <cstdint>

namespace platform::base64 {

namespace {

struct Alphabet {
  std::string_view letters;
  bool padded;
  std::array<std::int8_t, 256> values;
};

constexpr Alphabet alphabet(std::string_view letters, bool padded) {
  Alphabet a{letters, padded, {}};
  // Bytes outside the alphabet stay at -1, '=' among them, so a misplaced '=' is refused like any
  // other foreign byte.
  a.values.fill(-1);
  for (std::size_t i = 0; i < letters.size(); ++i)
    a.values[static_cast<unsigned char>(letters[i])] = static_cast<std::int8_t>(i);
  return a;
}

constexpr Alphabet kStandard =
    alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
constexpr Alphabet kURL = alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);

std::string encode(const Alphabet& a, std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 letters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n bytes need n + 1 letters: "fo" gives three, and one '=' when padded.
    for (std::size_t k = 0; k <= n; ++k) out += a.letters[group >> (18 - 6 * k) & 63];
    if (a.padded) out.append(3 - n, '=');
  }
  return out;
}

std::optional<std::string> decode(const Alphabet& a, std::string_view text) {
  if (a.padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=' and only at the very end.
    for (int k = 0; k < 2 && !text.empty() && text.back() == '='; ++k) text.remove_suffix(1);
  }
  // A single letter left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const std::int8_t value = a.values[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // Bits already written out move up and fall off the top; only the lowest `bits` bits still
    // count.
    buffer = buffer << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(buffer >> bits & 0xff);
    }
  }
  return out;
}

}  // namespace

std::string Encode(std::string_view bytes) { return encode(kStandard, bytes); }
std::optional<std::string> Decode(std::string_view text) { return decode(kStandard, text); }
std::string EncodeURL(std::string_view bytes) { return encode(kURL, bytes); }
std::optional<std::string> DecodeURL(std::string_view text) { return decode(kURL, text); }

}  // namespace platform::base64
