#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// One file the site serves of an uploaded image.
struct ImageVariant {
  std::string name;    // "<sha256>.png", "<sha256>-480.webp", "<sha256>-og.png"
  std::string format;  // its extension: "png", "jpg", "gif", "webp"
  int width = 0;
  int height = 0;
  std::string bytes;
};

// An uploaded image and every file made of it.
struct ImageRecord {
  std::string sha256;  // of the bytes as uploaded
  std::string format;
  int width = 0;
  int height = 0;
  std::vector<ImageVariant> variants;  // the first is the whole image
};

// A stored image as the upload page lists it.
struct ImageListing {
  std::string name;  // of the whole image
  std::int64_t size = 0;
};

// The uploaded images in the database. Safe for many threads.
class ImageRepository {
 public:
  virtual ~ImageRepository() = default;

  virtual platform::Result<bool> Exists(const platform::ContextPtr& ctx, std::string_view sha256) const = 0;
  // Stores the image with its variants, all or nothing; an image already
  // stored stays as it is.
  virtual platform::Result<> Save(const platform::ContextPtr& ctx, const ImageRecord& image) const = 0;
  // The variant named `name` (its bytes and format); kNoRows when none is.
  virtual platform::Result<ImageVariant> Variant(const platform::ContextPtr& ctx,
                                                 std::string_view name) const = 0;
  // The whole images, the newest first.
  virtual platform::Result<std::vector<ImageListing>> List(const platform::ContextPtr& ctx) const = 0;
};

}  // namespace interfaces
