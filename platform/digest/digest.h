#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

// SHA-256 and HMAC-SHA-256 of byte strings, and a comparison of secrets.
namespace platform::digest {

inline constexpr std::size_t kSHA256Size = 32;
using SHA256Sum = std::array<unsigned char, kSHA256Size>;

SHA256Sum SHA256(std::string_view bytes);

// SHA-256 of bytes that come in pieces, such as a file read a block at a time.
class SHA256Stream {
 public:
  SHA256Stream();
  ~SHA256Stream();
  SHA256Stream(const SHA256Stream&) = delete;
  SHA256Stream& operator=(const SHA256Stream&) = delete;

  void Write(std::string_view bytes);
  // The sum of everything written; the stream starts over afterwards.
  SHA256Sum Sum();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
SHA256Sum HMACSHA256(std::string_view key, std::string_view bytes);

// Whether `a` and `b` hold the same bytes, in a time that depends on their
// sizes only, not on where they differ.
bool EqualSecrets(std::string_view a, std::string_view b);

}  // namespace platform::digest
