#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// SHA-256 and HMAC-SHA-256 of byte strings, and a comparison of secrets.
namespace platform::digest {

inline constexpr std::size_t kSHA256Size = 32;
using SHA256Sum = std::array<unsigned char, kSHA256Size>;

SHA256Sum SHA256(std::string_view bytes);
SHA256Sum HMACSHA256(std::string_view key, std::string_view bytes);

// Whether `a` and `b` hold the same bytes, in a time that depends on their
// sizes only, not on where they differ.
bool EqualSecrets(std::string_view a, std::string_view b);

}  // namespace platform::digest
