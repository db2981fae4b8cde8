/*
 * Turns uploaded bytes into a stored set of pictures: the whole image, narrower versions and a
 * link-preview crop, all named after the SHA-256 of the upload. Storing runs from format check to
 * hash, existence check, processing and saving, and a refusal carries a text for the uploader.
 * Reading goes back to the repository, while preview addresses are worked out from the name alone.
 * The store keeps just its repository and address prefix, which its methods leave unchanged.
 */
#include "internal/services/images/images.h"

#include "platform/files/files.h"
#include "platform/image/image.h"
#include "platform/imaging/imaging.h"

namespace services::images {

namespace {

namespace image = platform::image;
namespace imaging = platform::imaging;

constexpr std::string_view kNotAnImage = "Можно загрузить только картинку PNG, JPEG, GIF или WebP.";
constexpr std::string_view kSVG =
    "SVG не принимается: в нём может быть скрипт. Загрузите картинку PNG, JPEG, GIF или WebP.";
constexpr std::string_view kBroken =
    "Файл не читается как картинка: он повреждён или в нём есть что-то кроме картинки.";
constexpr std::string_view kTooManyPixels =
    "Картинка слишком большая: в ней больше 100 мегапикселей. Уменьшите её и загрузите снова.";

// SVG is told apart only to explain the refusal; it is refused like any text.
bool looksLikeSVG(std::string_view bytes) {
  // Looks at the first 1024 bytes at most; substr shortens the range for smaller input. An XML
  // prolog counts too, because the <svg> tag may come well after it.
  const std::string_view head = bytes.substr(0, 1024);
  return head.find("<svg") != std::string_view::npos || head.find("<?xml") != std::string_view::npos;
}

// The kImageRefused mark lets a caller tell a rejected picture from a repository failure, which
// Store passes on under its own error.
platform::Error refused(std::string_view why) {
  return platform::Error(interfaces::kImageRefused, std::string(why));
}

interfaces::ImageVariant variant(std::string name, imaging::Picture picture) {
  return {std::move(name), std::string(image::Extension(picture.format)), picture.width, picture.height,
          std::move(picture.bytes)};
}

// Takes `made` by value so that the picture bytes can be moved into the record instead of copied.
// The order is whole image, resized ones, crop.
interfaces::ImageRecord record(const std::string& sha256, image::Format format, imaging::Variants made) {
  const std::string extension(image::Extension(format));
  interfaces::ImageRecord r{sha256, extension, made.full.width, made.full.height, {}};
  // The extra two are the whole image and the crop: three resized pictures give room for five
  // variants.
  r.variants.reserve(made.resized.size() + 2);
  r.variants.push_back(variant(WholeName(sha256, extension), std::move(made.full)));
  for (imaging::Picture& p : made.resized) {
    // Width and extension are read before the call because function arguments are evaluated in no
    // fixed order, and `p` is moved in the same call. The inner `format` hides the parameter: a
    // resized picture may have another format than the upload.
    const int width = p.width;
    const std::string_view format = image::Extension(p.format);
    r.variants.push_back(variant(WidthName(sha256, width, format), std::move(p)));
  }
  const std::string_view cropFormat = image::Extension(made.crop.format);
  r.variants.push_back(variant(CropName(sha256, cropFormat), std::move(made.crop)));
  return r;
}

class imageStore final : public interfaces::ImageStore {
 public:
  imageStore(std::unique_ptr<interfaces::ImageRepository> repository, std::string prefix)
      : repository_(std::move(repository)), prefix_(std::move(prefix)) {}

  // The address depends on the bytes and their format alone, so uploading the same picture again
  // yields the same address and skips the processing.
  platform::Result<std::string> Store(const platform::ContextPtr& ctx,
                                      std::string_view bytes) const override {
    auto format = image::Identify(bytes);
    if (!format) {
      if (format.error().Is(image::kMalformed)) return platform::Fail(refused(kBroken));
      return platform::Fail(refused(looksLikeSVG(bytes) ? kSVG : kNotAnImage));
    }
    const std::string sha256 = platform::files::SHA256Hex(bytes);
    std::string address = prefix_ + WholeName(sha256, image::Extension(*format));
    auto exists = repository_->Exists(ctx, sha256);
    if (!exists) return platform::Fail(std::move(exists.error()));
    if (*exists) return address;

    auto made = imaging::Process(bytes, *format);
    if (!made) {
      // The qualified name is the error to compare with; the unqualified one is the text shown for
      // it.
      if (made.error().Is(imaging::kTooManyPixels)) return platform::Fail(refused(kTooManyPixels));
      if (made.error().Is(imaging::kUndecodable)) return platform::Fail(refused(kBroken));
      return platform::Fail(std::move(made.error()));
    }
    if (auto saved = repository_->Save(ctx, record(sha256, *format, std::move(*made))); !saved)
      return platform::Fail(std::move(saved.error()));
    return address;
  }

  platform::Result<std::vector<interfaces::StoredImage>> List(
      const platform::ContextPtr& ctx) const override {
    auto listed = repository_->List(ctx);
    if (!listed) return platform::Fail(std::move(listed.error()));
    std::vector<interfaces::StoredImage> images;
    images.reserve(listed->size());
    for (const interfaces::ImageListing& image : *listed)
      images.push_back({prefix_ + image.name, static_cast<std::uintmax_t>(image.size)});
    return images;
  }

  // Maps the address of a whole image to that of its crop without asking the repository; another
  // address comes back as it was. "<sha256>.webp" becomes "<sha256>-og.png", and "<sha256>.jpg"
  // becomes "<sha256>-og.jpg".
  std::string PreviewAddress(std::string_view address) const override {
    if (!address.starts_with(prefix_)) return std::string(address);
    const std::string_view name = address.substr(prefix_.size());
    // Without a dot, `dot` is npos and dot + 1 wraps to 0, so both substr calls stay in range and
    // the test for 64 rejects the name.
    const std::size_t dot = name.find('.');
    const std::string_view sha256 = name.substr(0, dot), extension = name.substr(dot + 1);
    // A SHA-256 has 64 hex digits, so the dot of a whole image sits at index 64. In
    // "<sha256>-480.webp" it sits at 68, which leaves resized pictures out.
    const bool whole =
        dot == 64 && sha256.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
        (extension == "png" || extension == "jpg" || extension == "gif" || extension == "webp");
    if (!whole) return std::string(address);
    // Has to agree with the crop format that imaging::Process picks, since record() names the
    // stored crop after made.crop.format.
    return prefix_ + CropName(sha256, extension == "jpg" ? "jpg" : "png");
  }

  platform::Result<interfaces::ImageVariant> File(const platform::ContextPtr& ctx,
                                                  std::string_view name) const override {
    return repository_->Variant(ctx, name);
  }

 private:
  std::unique_ptr<interfaces::ImageRepository> repository_;
  // Joined to names with nothing in between, so it has to bring its own trailing slash.
  std::string prefix_;
};

}  // namespace

// PreviewAddress takes these names apart again, so a change to the separators here must be made
// there as well.
std::string WholeName(std::string_view sha256, std::string_view format) {
  return std::string(sha256) + "." + std::string(format);
}

std::string WidthName(std::string_view sha256, int width, std::string_view format) {
  return std::string(sha256) + "-" + std::to_string(width) + "." + std::string(format);
}

std::string CropName(std::string_view sha256, std::string_view format) {
  return std::string(sha256) + "-og." + std::string(format);
}

std::unique_ptr<interfaces::ImageStore> Init(std::unique_ptr<interfaces::ImageRepository> repository,
                                             std::string addressPrefix) {
  return std::make_unique<imageStore>(std::move(repository), std::move(addressPrefix));
}

}  // namespace services::images
