#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace interfaces {

// Bytes that are not an image the site accepts; the error's text tells the
// author why, in Russian.
inline constexpr platform::ErrorKind kImageRefused{"image refused"};

struct StoredImage {
  std::string address;  // where the site serves it, such as "/uploads/<sha256>.png"
  std::uintmax_t size = 0;
};

// The images authors upload, stored under a name made from their bytes, so
// the same image stored twice is one file. Safe for many threads; every call
// waits for the disk (AboutToBlock: refused, ErrBusy).
class ImageStore {
 public:
  virtual ~ImageStore() = default;

  // Stores a PNG, JPEG, GIF or WebP image and returns its address; other
  // bytes fail with kImageRefused.
  virtual platform::Result<std::string> Store(std::string_view bytes) const = 0;
  // Every stored image, the newest first.
  virtual platform::Result<std::vector<StoredImage>> List() const = 0;
};

}  // namespace interfaces
