#include "platform/digest/digest.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <cstdint>

// Nettle rather than OpenSSL's EVP: each EVP call looks its algorithm up in
// the providers' tables, under a lock that every thread shares, and an HMAC
// of a token took three times as long. Nettle's functions are plain code
// over the caller's state.
namespace platform::digest {

namespace {

const std::uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

struct SHA256Stream::State {
  sha256_ctx context;
};

SHA256Stream::SHA256Stream() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }

SHA256Stream::~SHA256Stream() = default;

void SHA256Stream::Write(std::string_view bytes) {
  sha256_update(&state_->context, bytes.size(), bytesOf(bytes));
}

SHA256Sum SHA256Stream::Sum() {
  SHA256Sum sum;
  sha256_digest(&state_->context, sum.size(), sum.data());
  return sum;
}

SHA256Sum SHA256(std::string_view bytes) {
  SHA256Stream stream;
  stream.Write(bytes);
  return stream.Sum();
}

SHA256Sum HMACSHA256(std::string_view key, std::string_view bytes) {
  hmac_sha256_ctx state;
  hmac_sha256_set_key(&state, key.size(), bytesOf(key));
  hmac_sha256_update(&state, bytes.size(), bytesOf(bytes));
  SHA256Sum sum;
  hmac_sha256_digest(&state, sum.size(), sum.data());
  return sum;
}

bool EqualSecrets(std::string_view a, std::string_view b) {
  return a.size() == b.size() && memeql_sec(a.data(), b.data(), a.size()) != 0;
}

}  // namespace platform::digest
