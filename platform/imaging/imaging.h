#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/image/image.h"

// Raster images made fit for the web with libvips: turned upright, stripped of
// every metadata block, converted to sRGB, and resized.
namespace platform::imaging {

// An image whose header declares more pixels than allowed; nothing was decoded.
extern const ErrorKind kTooManyPixels;
// Bytes libvips could not decode.
extern const ErrorKind kUndecodable;

struct Picture {
  image::Format format = image::Format::kPNG;
  int width = 0;
  int height = 0;
  std::string bytes;
};

struct Options {
  std::uint64_t maxPixels = 100'000'000;
  std::vector<int> widths = {480, 960, 1440, 2048};
  int cropWidth = 1200;
  int cropHeight = 630;
};

struct Variants {
  // The whole image in its own format.
  Picture full;
  // For each width narrower than the image: its own format, then WebP
  // (one picture for a WebP image).
  std::vector<Picture> resized;
  // Exactly cropWidth × cropHeight, cut around what draws the eye, in JPEG
  // for a JPEG and PNG otherwise.
  Picture crop;
};

// The variants of an image already told to be `format` (image::Identify).
// Fails with kTooManyPixels before decoding when the header declares more
// than maxPixels. Decoding takes long: the wait is announced (AboutToBlock)
// and refused with ErrBusy.
Result<Variants> Process(std::string_view bytes, image::Format format, const Options& options = {});

}  // namespace platform::imaging
