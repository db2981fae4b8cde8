/*
 * Round-trips byte strings through Gzip and Brotli and decodes the results with zlib and the
 * Brotli library, so the encoders are judged by independent readers. The two decoding helpers turn
 * a failure into nullopt, which never equals an expected text, so a broken stream shows up as a
 * plain mismatch. Repetitive page text serves both the round trips and the size comparisons.
 */
#include "platform/compress/compress.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::compress {
namespace {

// What a gzip reader makes of `encoded`, or nothing when it is no single whole gzip member.
std::optional<std::string> gunzip(const std::string& encoded) {
  z_stream stream{};
  // 15 asks for the largest window and the added 16 for a gzip header and trailer, so a bare zlib
  // stream is refused.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  std::string out;
  char chunk[4096];
  stream.next_in = reinterpret_cast<const Bytef*>(encoded.data());
  stream.avail_in = static_cast<unsigned>(encoded.size());
  int status = Z_OK;
  // Truncated input cannot loop forever: once inflate can make no progress it returns Z_BUF_ERROR,
  // which ends the loop.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  // Bytes left after the trailer, such as a second member, also count as a failure.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole ? std::optional(out) : std::nullopt;
}

// `size` is the room for the output: longer decoded data fails, shorter data is cut to its real
// length.
std::optional<std::string> unbrotli(const std::string& encoded, std::size_t size) {
  std::string out(size, '\0');
  std::size_t decoded = size;
  if (BrotliDecoderDecompress(encoded.size(), reinterpret_cast<const std::uint8_t*>(encoded.data()), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(decoded);
  return out;
}

// A page-like text of about `size` bytes.
std::string page(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "<p>Абзац " + std::to_string(i) + ": сервер отдаёт страницу из памяти.</p>\n";
  }
  return text;
}

TEST(Compress, BothFormatsGiveBackTheBytes) {
  std::string binary;
  // 7919 is odd, so every 256 bytes in a row hold each byte value once, NUL included.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 256);
  const std::pair<const char*, std::string> rows[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"a page", page(64 * 1024)},
      {"binary", binary},
      {"larger than a deflate block", page(300 * 1024)},
  };
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    for (int level : {1, 6, 9}) {
      auto gzip = Gzip(text, level);
      ASSERT_TRUE(gzip) << gzip.error().Text();
      EXPECT_EQ(gzip->substr(0, 2), "\x1f\x8b");
      EXPECT_EQ(gunzip(*gzip), text) << "level " << level;
    }
    for (int quality : {0, 5, 11}) {
      auto brotli = Brotli(text, quality);
      ASSERT_TRUE(brotli) << brotli.error().Text();
      EXPECT_EQ(unbrotli(*brotli, text.size()), text) << "quality " << quality;
    }
  }
  EXPECT_LT(Gzip(page(64 * 1024), 6)->size(), 8u * 1024) << "a page shrinks";
  EXPECT_LT(Brotli(page(64 * 1024), 5)->size(), Gzip(page(64 * 1024), 6)->size());
}

TEST(Compress, ABadLevelIsAnError) {
  auto gzip = Gzip("x", 42);
  ASSERT_FALSE(gzip);
  EXPECT_EQ(gzip.error().Text(), "gzip: cannot start at level 42");
}

}  // namespace
}  // namespace platform::compress
