/*
 * Recognises an image by its leading bytes and then walks the structure of that format without
 * decoding pixels. Identify picks one of four checkers, which rely on the signature it has already
 * matched and start reading behind it. Each checker moves an offset over chunks, segments or
 * blocks and must prove that bytes exist before reading them, since the byte readers do no bounds
 * checks. Failures inside a checker carry kMalformed; kUnknownFormat is left for input that
 * matches no signature.
 */
#include "platform/image/image.h"

#include <array>
#include <cstdint>
#include <string>

namespace platform::image {

const ErrorKind kUnknownFormat{"unknown image format"};
const ErrorKind kMalformed{"malformed image"};

namespace {

// The cast matters where char is signed: 0xFF would otherwise widen to a negative number. The
// caller guarantees i < b.size().
std::uint8_t byteAt(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// Each byte is widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit a
// signed int. The bytes 00 00 00 0D give 13.
std::uint32_t bigEndian32(std::string_view b, std::size_t i) {
  return std::uint32_t{byteAt(b, i)} << 24 | std::uint32_t{byteAt(b, i + 1)} << 16 |
         std::uint32_t{byteAt(b, i + 2)} << 8 | byteAt(b, i + 3);
}

std::uint32_t littleEndian32(std::string_view b, std::size_t i) {
  return std::uint32_t{byteAt(b, i + 3)} << 24 | std::uint32_t{byteAt(b, i + 2)} << 16 |
         std::uint32_t{byteAt(b, i + 1)} << 8 | byteAt(b, i);
}

std::uint16_t bigEndian16(std::string_view b, std::size_t i) {
  return static_cast<std::uint16_t>(byteAt(b, i) << 8 | byteAt(b, i + 1));
}

std::uint16_t littleEndian16(std::string_view b, std::size_t i) {
  return static_cast<std::uint16_t>(byteAt(b, i + 1) << 8 | byteAt(b, i));
}

// The CRC-32 of PNG chunks (ISO 3309, as in zlib).
std::uint32_t crc32(std::string_view data) {
  // Built once, on the first call. Entry n is the remainder of the single byte n after eight steps
  // of the bit-reversed polynomial.
  static const std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  // Starting from all ones makes leading zero bytes count; the final inversion belongs to the same
  // standard. Empty data gives 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char byte : data) c = kTable[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Error malformed(std::string_view format, std::string_view why) {
  return Error(kMalformed, std::string(format) + " image: " + std::string(why));
}

Result<Format> checkPNG(std::string_view b) {
  std::size_t at = 8;
  bool header = false, data = false;
  while (at < b.size()) {
    // A chunk is 12 bytes plus its data: length, type and checksum take four each. The first test
    // keeps the subtraction from wrapping and the read in bounds. With 30 bytes left, the data may
    // be at most 18 long.
    if (b.size() - at < 12 || bigEndian32(b, at) > b.size() - at - 12)
      return Fail(malformed("PNG", "a chunk runs past the end"));
    const std::uint32_t length = bigEndian32(b, at);
    const std::string_view type = b.substr(at + 4, 4);
    // The checksum covers type and data but not the length field, hence 4 + length bytes starting
    // at the type.
    if (crc32(b.substr(at + 4, 4 + length)) != bigEndian32(b, at + 8 + length))
      return Fail(malformed("PNG", "a chunk's checksum does not match"));
    if (!header) {
      // Width and height are the first two fields of the data; the length test comes before they
      // are read.
      if (type != "IHDR" || length != 13 || bigEndian32(b, at + 8) == 0 || bigEndian32(b, at + 12) == 0)
        return Fail(malformed("PNG", "no image header"));
      header = true;
    }
    data = data || type == "IDAT";
    at += 12 + length;
    // The offset already stands behind this chunk, so it must equal the file's size.
    if (type == "IEND") {
      if (!data) return Fail(malformed("PNG", "no image data"));
      if (at != b.size()) return Fail(malformed("PNG", "bytes follow the end"));
      return Format::kPNG;
    }
  }
  return Fail(malformed("PNG", "no end chunk"));
}

Result<Format> checkJPEG(std::string_view b) {
  std::size_t at = 2;
  bool frame = false;
  for (;;) {
    if (at + 4 > b.size() || byteAt(b, at) != 0xFF)
      return Fail(malformed("JPEG", "a segment is cut or missing"));
    const std::uint8_t marker = byteAt(b, at + 1);
    // Fill bytes may repeat before a marker: FF FF E0 is read as marker E0 on the second pass.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The length counts its own two bytes but not the marker, so a value below 2 is impossible and
    // a length of 16 moves the offset by 18.
    const std::uint16_t length = bigEndian16(b, at + 2);
    if (length < 2 || at + 2 + length > b.size())
      return Fail(malformed("JPEG", "a segment runs past the end"));
    // The three exceptions in this range are Huffman tables, a reserved marker and arithmetic
    // coding conditions, not frames.
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      // Height and width follow one precision byte. A length of at least 8 keeps both inside the
      // segment.
      if (length < 8 || bigEndian16(b, at + 5) == 0 || bigEndian16(b, at + 7) == 0)
        return Fail(malformed("JPEG", "an empty frame"));
      frame = true;
    }
    at += 2 + length;
    if (marker == 0xDA) break;  // start of scan: entropy-coded data follows
  }
  if (!frame) return Fail(malformed("JPEG", "no frame header before the scan"));
  // Inside the scan a 0xFF byte is followed by 0x00 (a stuffed byte), a
  // restart marker or further segments; the image ends with EOI.
  if (b.size() < at + 2 || byteAt(b, b.size() - 2) != 0xFF || byteAt(b, b.size() - 1) != 0xD9)
    return Fail(malformed("JPEG", "no end of image at the end"));
  return Format::kJPEG;
}

// Skips the sub-blocks that follow a GIF block's fixed part; false when cut.
bool skipSubBlocks(std::string_view b, std::size_t& at) {
  while (at < b.size()) {
    // A size byte of 0 ends the run: 02 AA BB 00 moves the offset by four. A size that leads past
    // the end stops the loop and returns false.
    const std::size_t size = byteAt(b, at++);
    if (size == 0) return true;
    at += size;
  }
  return false;
}

Result<Format> checkGIF(std::string_view b) {
  if (b.size() < 13 || littleEndian16(b, 6) == 0 || littleEndian16(b, 8) == 0)
    return Fail(malformed("GIF", "no screen descriptor"));
  std::size_t at = 13;
  const std::uint8_t flags = byteAt(b, 10);
  // The colour table holds 2^(n+1) entries of three bytes: n = 0 gives 6 bytes, n = 7 gives 768.
  // An offset beyond the end skips the loop and ends as "no trailer".
  if ((flags & 0x80) != 0) at += 3u << ((flags & 0x07) + 1);
  bool image = false;
  while (at < b.size()) {
    const std::uint8_t introducer = byteAt(b, at++);
    if (introducer == 0x3B) {
      if (!image) return Fail(malformed("GIF", "no image"));
      if (at != b.size()) return Fail(malformed("GIF", "bytes follow the trailer"));
      return Format::kGIF;
    }
    if (introducer == 0x21) {
      ++at;  // the extension's label
    } else if (introducer == 0x2C) {
      if (at + 9 > b.size()) break;
      const std::uint8_t local = byteAt(b, at + 8);
      at += 9;
      if ((local & 0x80) != 0) at += 3u << ((local & 0x07) + 1);
      ++at;  // the LZW minimum code size
      image = true;
    } else {
      return Fail(malformed("GIF", "an unknown block"));
    }
    // Shared by both block kinds: an extension's data and an image's compressed data are stored as
    // sub-blocks.
    if (!skipSubBlocks(b, at)) break;
  }
  return Fail(malformed("GIF", "no trailer"));
}

Result<Format> checkWebP(std::string_view b) {
  // The stored size leaves out the first eight bytes, so a 20-byte file must declare 12.
  if (std::size_t{littleEndian32(b, 4)} + 8 != b.size())
    return Fail(malformed("WebP", "the container's size is wrong"));
  std::size_t at = 12;
  bool first = true;
  while (at + 8 <= b.size()) {
    const std::string_view type = b.substr(at, 4);
    const std::size_t size = littleEndian32(b, at + 4);
    if (size > b.size() - at - 8) return Fail(malformed("WebP", "a chunk runs past the end"));
    const std::string_view data = b.substr(at + 8, size);
    if (first) {
      // Only the first chunk is examined this way; the size tests come first so that the bytes
      // compared exist.
      const bool lossy = type == "VP8 " && size >= 10 && data.substr(3, 3) == "\x9d\x01\x2a";
      const bool lossless = type == "VP8L" && size >= 5 && byteAt(data, 0) == 0x2F;
      const bool extended = type == "VP8X" && size == 10;
      if (!lossy && !lossless && !extended) return Fail(malformed("WebP", "no image header"));
      first = false;
    }
    // Chunks are padded to an even length: 5 data bytes move the offset by 8 + 5 + 1 = 14. A
    // missing pad byte puts it past the end, which the check after the loop refuses.
    at += 8 + size + (size & 1);
  }
  if (first || at != b.size()) return Fail(malformed("WebP", "the chunks do not fill the container"));
  return Format::kWebP;
}

}  // namespace

Result<Format> Identify(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return checkPNG(bytes);
  if (bytes.starts_with("\xFF\xD8\xFF")) return checkJPEG(bytes);
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return checkGIF(bytes);
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return checkWebP(bytes);
  return Fail(Error(kUnknownFormat, "not a PNG, JPEG, GIF or WebP image"));
}

std::string_view Extension(Format format) {
  switch (format) {
    case Format::kPNG:
      return "png";
    case Format::kJPEG:
      return "jpg";
    case Format::kGIF:
      return "gif";
    case Format::kWebP:
      return "webp";
  }
  // Reached only by a value that is none of the four enumerators.
  return "";
}

}  // namespace platform::image
