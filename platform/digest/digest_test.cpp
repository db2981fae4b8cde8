/*
 * Checks the digests in two ways: against fixed sums for short texts, and against OpenSSL for
 * generated bytes of many sizes. Sums are compared as hex text so that a failure prints readably.
 * The streaming tests feed one text in pieces of several sizes and expect the sum of the whole.
 * Secret comparison has its own table of pairs.
 */
#include "platform/digest/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "platform/base/hex.h"

namespace platform::digest {
namespace {

std::string hex(const SHA256Sum& sum) {
  std::string out;
  // Two digits a byte keep leading zeros, so 0x0b gives "0b" and a sum is 64 characters.
  for (unsigned char byte : sum) platform::hex::Append(out, byte, 2, platform::hex::kLower);
  return out;
}

SHA256Sum referenceSHA256(std::string_view bytes) {
  SHA256Sum sum{};
  // OpenSSL writes the digest size here; the array already has the 32 bytes SHA-256 fills.
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum.data(), &length, EVP_sha256(), nullptr);
  return sum;
}

SHA256Sum referenceHMAC(std::string_view key, std::string_view bytes) {
  SHA256Sum sum{};
  unsigned length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum.data(), &length);
  return sum;
}

// Bytes of every value, so that no byte is special.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // 131 is odd, so 256 bytes in a row take every value once. The i >> 8 term shifts each further
  // run: with seed 1, byte 0 is 7 and byte 256 is 8.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return bytes;
}

TEST(Digest, SHA256OfTheStandardsExamples) {
  EXPECT_EQ(hex(SHA256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(SHA256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(SHA256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Digest, HMACSHA256OfTheStandardsExamples) {
  EXPECT_EQ(hex(HMACSHA256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(HMACSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than a block is hashed first.
  EXPECT_EQ(
      hex(HMACSHA256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// Sizes on both sides of where SHA-256 pads into a second block (55, 56, 64)
// and of a key that fills a block, against OpenSSL.
TEST(Digest, AgreesWithOpenSSLAcrossBlockEdges) {
  // Padding adds at least 9 bytes: 55 + 9 fills one 64-byte block, while 56 needs a second. 119
  // and 120 are the same edge one block later.
  for (std::size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 100000}) {
    const std::string bytes = pattern(size, 1);
    EXPECT_EQ(hex(SHA256(bytes)), hex(referenceSHA256(bytes))) << size << " bytes";
    for (std::size_t keySize : {0, 1, 32, 63, 64, 65, 200}) {
      const std::string key = pattern(keySize, 2);
      EXPECT_EQ(hex(HMACSHA256(key, bytes)), hex(referenceHMAC(key, bytes)))
          << size << " bytes, key of " << keySize;
    }
  }
}

// Pieces of every size, against the sum of the whole.
TEST(Digest, SHA256OfPiecesIsTheSumOfTheWhole) {
  const std::string bytes = pattern(100000, 3);
  for (std::size_t piece : {1, 7, 64, 65, 4096, 100000}) {
    SHA256Stream stream;
    // substr shortens the last piece: in steps of 7 it holds 5 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      stream.Write(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(hex(stream.Sum()), hex(referenceSHA256(bytes))) << "pieces of " << piece;
    // Nothing was written since the last Sum, so the sum of empty text shows that the state was
    // reset.
    EXPECT_EQ(hex(stream.Sum()), hex(referenceSHA256(""))) << "starts over";
  }
}

TEST(Digest, EqualSecretsComparesEveryByteAndTheSize) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after a NUL; a plain literal would end the view at "a" and make
  // the differing pair equal.
  for (const Case& c : {
           Case{"", "", true},
           Case{"token", "token", true},
           Case{"a\0b"sv, "a\0b"sv, true},
           Case{"token", "Token", false},
           Case{"token", "tokeN", false},
           Case{"a\0b"sv, "a\0c"sv, false},
           Case{"token", "token!", false},
           Case{"token", "", false},
       }) {
    EXPECT_EQ(EqualSecrets(c.a, c.b), c.equal) << '"' << c.a << "\" and \"" << c.b << '"';
  }
}

}  // namespace
}  // namespace platform::digest
