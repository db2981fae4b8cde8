#pragma once

#include <string_view>

#include "platform/base/error.h"

// Raster images told apart by their bytes, never by a name or a declared
// type: PNG, JPEG, GIF and WebP.
namespace platform::image {

enum class Format { kPNG, kJPEG, kGIF, kWebP };

// Bytes that start like none of the four formats.
extern const ErrorKind kUnknownFormat;
// Bytes that start like one of them but do not hold a whole image of it.
extern const ErrorKind kMalformed;

// The format of `bytes`, after a check of the file's structure: PNG chunks
// with their checksums from IHDR to a final IEND, JPEG segments from SOI
// through a frame header and a scan to a final EOI, GIF blocks with at least
// one image to the trailer, a RIFF WebP container whose chunks fill it
// exactly and start with a VP8, VP8L or VP8X header. Nothing may follow the
// image, so a file that only starts like an image, with other content
// after, is malformed. Pixel data is not decoded.
Result<Format> Identify(std::string_view bytes);

// "png", "jpg", "gif", "webp".
std::string_view Extension(Format format);

}  // namespace platform::image
