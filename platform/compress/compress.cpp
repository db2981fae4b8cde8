/*
 * Compresses a whole text into a string sized beforehand from the library's own bound, then cuts
 * it to the bytes written. Gzip feeds zlib in a loop because its counters are narrower than
 * size_t; Brotli needs a single call.
 */
#include "platform/compress/compress.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace platform::compress {

Result<std::string> Gzip(std::string_view bytes, int level) {
  z_stream stream{};
  // 16 above the largest window asks zlib for the gzip wrapper.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail("gzip: cannot start at level " + std::to_string(level));
  }
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  // zlib counts in unsigned int: a larger text goes in pieces.
  constexpr std::size_t kPiece = std::numeric_limits<unsigned>::max();
  std::size_t taken = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.avail_in == 0) {
      // With 64-bit sizes, a text of 5368709120 bytes goes in as 4294967295 and then 1073741825.
      const std::size_t piece = std::min(kPiece, bytes.size() - taken);
      stream.next_in = reinterpret_cast<const Bytef*>(bytes.data() + taken);
      stream.avail_in = static_cast<unsigned>(piece);
      taken += piece;
    }
    const std::size_t written = stream.total_out;
    if (written == out.size()) out.resize(out.size() * 2);
    // Recomputed each round, because resizing may have moved the buffer.
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    stream.avail_out = static_cast<unsigned>(std::min(kPiece, out.size() - written));
    // Z_FINISH is passed once the last piece has been handed over; an empty text gets it at once.
    // Z_OK means more rounds are needed, Z_STREAM_END ends the loop.
    status = deflate(&stream, taken == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
  }
  out.resize(stream.total_out);
  // Runs on success and failure alike, as zlib's state must be released either way.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return Fail("gzip: " + std::string(stream.msg ? stream.msg : "deflate failed"));
  return out;
}

Result<std::string> Brotli(std::string_view bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return Fail("brotli: the text is too large");
  std::string out(size, '\0');
  // `size` goes in as the capacity of `out` and comes back as the compressed length.
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return Fail("brotli: compression failed at quality " + std::to_string(quality));
  }
  out.resize(size);
  return out;
}

}  // namespace platform::compress
