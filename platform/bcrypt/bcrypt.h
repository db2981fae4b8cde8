#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

// bcrypt password hashing on libxcrypt.
namespace platform::bcrypt {

inline constexpr int kDefaultCost = 10;
// bcrypt reads at most this many bytes of a password.
inline constexpr std::size_t kMaxPasswordBytes = 72;

// The 60-character "$2a$" hash of `password` at `cost`, with a fresh random salt.
// Passwords longer than bcrypt can read, or holding a NUL byte, are refused
// rather than silently cut.
Result<std::string> Hash(std::string_view password, int cost = kDefaultCost);

// Whether `password` matches `hash`; false for every malformed or unsupported
// hash, and when this thread may not wait for the hash (AboutToBlock).
bool Matches(std::string_view password, std::string_view hash);

}  // namespace platform::bcrypt
