/*
 * Hashes and checks passwords with libxcrypt's reentrant crypt_r. Hashing builds a setting string
 * from random salt and cost; checking reuses the stored hash as the setting and compares the
 * outcome. Both test their input first and ask AboutToBlock just before the slow step, so refused
 * input costs little.
 */
#include "platform/bcrypt/bcrypt.h"

#include <crypt.h>
#include <unistd.h>

#include <memory>

#include "platform/base/blocking.h"
#include "platform/digest/digest.h"

namespace platform::bcrypt {

namespace {

constexpr std::size_t kHashLength = 60;
constexpr std::size_t kSaltBytes = 16;

// crypt_r takes a C string, so "a\0b" would otherwise hash like "a".
bool acceptable(std::string_view password) {
  return password.size() <= kMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

bool supportedPrefix(std::string_view hash) {
  return hash.size() == kHashLength &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

}  // namespace

Result<std::string> Hash(std::string_view password, int cost) {
  if (!acceptable(password)) return Fail("bcrypt: password length exceeds 72 bytes or holds a NUL byte");
  unsigned char random[kSaltBytes];
  if (::getentropy(random, sizeof random) != 0) return Fail("bcrypt: no random bytes for the salt");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), reinterpret_cast<const char*>(random),
                       sizeof random, setting, sizeof setting) == nullptr) {
    return Fail("bcrypt: invalid cost " + std::to_string(cost));
  }
  if (!AboutToBlock()) return Fail(ErrBusy());
  // The large work area goes on the heap, and make_unique zeroes it as crypt_r expects. `hashed`
  // can point into it, so the result is copied before `data` is freed.
  auto data = std::make_unique<crypt_data>();
  const std::string input(password);
  const char* hashed = crypt_r(input.c_str(), setting, data.get());
  // libxcrypt may report failure as a string starting with '*' instead of null.
  if (hashed == nullptr || hashed[0] == '*') return Fail("bcrypt: hashing failed");
  return std::string(hashed);
}

bool Matches(std::string_view password, std::string_view hash) {
  if (!acceptable(password) || !supportedPrefix(hash) || !AboutToBlock()) return false;
  auto data = std::make_unique<crypt_data>();
  const std::string input(password);
  const std::string setting(hash);
  const char* hashed = crypt_r(input.c_str(), setting.c_str(), data.get());
  if (hashed == nullptr || std::string_view(hashed).size() != hash.size()) return false;
  return digest::EqualSecrets(hashed, hash);
}

}  // namespace platform::bcrypt
