#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/interfaces/image_repository.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// Bytes that are not an image the site accepts; the error's text tells the
// author why, in Russian.
inline constexpr platform::ErrorKind kImageRefused{"image refused"};

struct StoredImage {
  std::string address;  // where the site serves it, such as "/uploads/<sha256>.png"
  std::uintmax_t size = 0;
};

// The images authors upload, made fit for the web (upright, stripped of
// metadata, in several widths) and kept in the database under a name made
// from their bytes, so the same image stored twice is one. Safe for many
// threads; every call waits (AboutToBlock: refused, ErrBusy).
class ImageStore {
 public:
  virtual ~ImageStore() = default;

  // Stores a PNG, JPEG, GIF or WebP image and returns its address; other
  // bytes, and images of too many pixels, fail with kImageRefused.
  virtual platform::Result<std::string> Store(const platform::ContextPtr& ctx,
                                              std::string_view bytes) const = 0;
  // Every stored image, the newest first.
  virtual platform::Result<std::vector<StoredImage>> List(const platform::ContextPtr& ctx) const = 0;
  // The file served under the address prefix as `name`; kNotFound when
  // there is none.
  virtual platform::Result<ImageVariant> File(const platform::ContextPtr& ctx,
                                              std::string_view name) const = 0;
  // The address of the link-preview crop of the image stored at `address`;
  // any other address as it is. Waits for nothing.
  virtual std::string PreviewAddress(std::string_view address) const = 0;
};

}  // namespace interfaces
