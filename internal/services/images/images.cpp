/*
 * Stores uploaded images in one directory under names derived from their bytes, and lists what the
 * directory holds. An upload is first identified by content, then hashed, and written only if no
 * file of that name exists. Whatever is not a readable image is refused with a message for the
 * user, while file errors are passed on unchanged.
 */
#include "internal/services/images/images.h"

#include "platform/files/files.h"
#include "platform/image/image.h"

namespace services::images {

namespace {

constexpr std::string_view kNotAnImage = "Можно загрузить только картинку PNG, JPEG, GIF или WebP.";
constexpr std::string_view kSVG =
    "SVG не принимается: в нём может быть скрипт. Загрузите картинку PNG, JPEG, GIF или WebP.";
constexpr std::string_view kBroken =
    "Файл не читается как картинка: он повреждён или в нём есть что-то кроме картинки.";

// SVG is told apart only to explain the refusal; it is refused like any text.
bool looksLikeSVG(std::string_view bytes) {
  // Only the first 1024 bytes are searched, so large uploads cost no more. Any XML declaration
  // counts as SVG.
  const std::string_view head = bytes.substr(0, 1024);
  return head.find("<svg") != std::string_view::npos || head.find("<?xml") != std::string_view::npos;
}

// The kImageRefused code lets a caller tell a refused upload from a failing disk.
platform::Error refused(std::string_view why) {
  return platform::Error(interfaces::kImageRefused, std::string(why));
}

class imageStore final : public interfaces::ImageStore {
 public:
  imageStore(std::filesystem::path directory, std::string prefix)
      : directory_(std::move(directory)), prefix_(std::move(prefix)) {}

  platform::Result<std::string> Store(std::string_view bytes) const override {
    auto format = platform::image::Identify(bytes);
    if (!format) {
      if (format.error().Is(platform::image::kMalformed)) return platform::Fail(refused(kBroken));
      return platform::Fail(refused(looksLikeSVG(bytes) ? kSVG : kNotAnImage));
    }
    // Equal bytes give an equal name, so uploading a picture twice yields the same address. The
    // extension follows the identified format, not anything the uploader claims.
    const std::string name =
        platform::files::SHA256Hex(bytes) + "." + std::string(platform::image::Extension(*format));
    auto exists = platform::files::Exists(directory_, name);
    if (!exists) return platform::Fail(std::move(exists.error()));
    // Two simultaneous uploads of one picture may both get here; they write the same bytes under
    // the same name.
    if (!*exists) {
      if (auto written = platform::files::WriteAtomically(directory_, name, bytes); !written)
        return platform::Fail(std::move(written.error()));
    }
    return prefix_ + name;
  }

  platform::Result<std::vector<interfaces::StoredImage>> List() const override {
    auto entries = platform::files::List(directory_);
    if (!entries) return platform::Fail(std::move(entries.error()));
    std::vector<interfaces::StoredImage> images;
    images.reserve(entries->size());
    // The prefix is joined without a separator, as in Store, so it must bring its own trailing
    // slash.
    for (const platform::files::Entry& entry : *entries) images.push_back({prefix_ + entry.name, entry.size});
    return images;
  }

 private:
  std::filesystem::path directory_;
  std::string prefix_;
};

}  // namespace

std::unique_ptr<interfaces::ImageStore> Init(std::filesystem::path directory, std::string addressPrefix) {
  return std::make_unique<imageStore>(std::move(directory), std::move(addressPrefix));
}

}  // namespace services::images
