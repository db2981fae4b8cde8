#include "platform/imaging/imaging.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "platform/base/blocking.h"

namespace platform::imaging {

const ErrorKind kTooManyPixels{"too many pixels"};
const ErrorKind kUndecodable{"undecodable image"};

namespace {

struct unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using imagePtr = std::unique_ptr<VipsImage, unref>;

// libvips keeps its messages in one buffer for the process: take them and clear it.
Error vipsError(std::string_view what) {
  std::string text = std::string(what) + ": " + vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return Error(kUndecodable, std::move(text));
}

Result<> start() {
  static const int started = [] {
    if (VIPS_INIT("blog") != 0) return -1;
    // The operation cache would keep decoded pixels and buffers that the
    // caller owns past the call.
    vips_cache_set_max(0);
    vips_concurrency_set(2);
    return 0;
  }();
  if (started != 0) return Fail(vipsError("start libvips"));
  return {};
}

// Every frame of an animation, stacked: resized and saved as a whole.
const char* everyFrame(image::Format format) {
  return format == image::Format::kGIF || format == image::Format::kWebP ? "n=-1" : "";
}

int pageHeight(VipsImage* image) { return vips_image_get_page_height(image); }

void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// webpsave writes an EXIF block of its own even when told to strip, so the
// metadata chunks go here, and VP8X stops announcing them. The container
// is libvips' own, already whole (image::Identify's shape).
std::string withoutWebPMetadata(std::string_view webp) {
  std::string out(webp.substr(0, 12));
  for (std::size_t at = 12; at + 8 <= webp.size();) {
    const std::string_view type = webp.substr(at, 4);
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<std::uint8_t>(webp[at + 4 + i]);
    const std::size_t whole = 8 + size + (size & 1);
    if (type != "EXIF" && type != "XMP " && type != "ICCP") {
      out.append(webp.substr(at, whole));
      if (type == "VP8X") out[out.size() - whole + 8] &= ~0x2C;  // ICC, EXIF and XMP flags
    }
    at += whole;
  }
  putLittleEndian32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

Result<Picture> save(VipsImage* image, image::Format format) {
  void* buffer = nullptr;
  std::size_t length = 0;
  int failed = 0;
  switch (format) {
    case image::Format::kJPEG:
      failed = vips_jpegsave_buffer(image, &buffer, &length, "strip", TRUE, "Q", 82, "optimize_coding", TRUE,
                                    "interlace", TRUE, nullptr);
      break;
    case image::Format::kPNG:
      failed = vips_pngsave_buffer(image, &buffer, &length, "strip", TRUE, nullptr);
      break;
    case image::Format::kGIF:
      failed = vips_gifsave_buffer(image, &buffer, &length, "strip", TRUE, nullptr);
      break;
    case image::Format::kWebP:
      failed = vips_webpsave_buffer(image, &buffer, &length, "strip", TRUE, "Q", 80, nullptr);
      break;
  }
  if (failed != 0) return Fail(vipsError("save " + std::string(image::Extension(format))));
  const std::string_view saved(static_cast<const char*>(buffer), length);
  Picture picture{format, vips_image_get_width(image), pageHeight(image),
                  format == image::Format::kWebP ? withoutWebPMetadata(saved) : std::string(saved)};
  g_free(buffer);
  return picture;
}

// Every field but those that shape the frames goes before saving, so no
// saver has metadata to write. The pixels are sRGB by then, which is what a
// reader assumes without a profile.
void dropMetadata(VipsImage* image) {
  static constexpr std::array<std::string_view, 4> kFrames = {VIPS_META_PAGE_HEIGHT, VIPS_META_N_PAGES,
                                                              "delay", "loop"};
  gchar** fields = vips_image_get_fields(image);
  for (gchar** field = fields; *field != nullptr; ++field) {
    if (std::ranges::find(kFrames, std::string_view(*field)) == kFrames.end())
      vips_image_remove(image, *field);
  }
  g_strfreev(fields);
}

// What is read: the bytes, libvips' load options, and whether they carry a
// colour profile to convert from.
struct source {
  std::string_view bytes;
  const char* options;
  bool profiled;
};

// A thumbnail turns the image upright, and from its profile into sRGB, as it
// shrinks it on load, so a large photo is never decoded whole at once.
template <class... Args>
Result<imagePtr> thumbnail(const source& from, int width, Args... args) {
  VipsImage* out = nullptr;
  void* bytes = const_cast<char*>(from.bytes.data());
  const int failed = from.profiled
                         ? vips_thumbnail_buffer(bytes, from.bytes.size(), &out, width, "option_string",
                                                 from.options, "export_profile", "srgb", args..., nullptr)
                         : vips_thumbnail_buffer(bytes, from.bytes.size(), &out, width, "option_string",
                                                 from.options, args..., nullptr);
  if (failed != 0) return Fail(vipsError("resize"));
  imagePtr resized(out);
  if (vips_copy(resized.get(), &out, nullptr) != 0) return Fail(vipsError("resize"));
  imagePtr stripped(out);
  dropMetadata(stripped.get());
  return stripped;
}

Result<Picture> saved(Result<imagePtr> image, image::Format format) {
  if (!image) return Fail(std::move(image.error()));
  return save(image->get(), format);
}

Result<> add(std::vector<Picture>& into, Result<imagePtr> image,
             std::initializer_list<image::Format> formats) {
  if (!image) return Fail(std::move(image.error()));
  // A thumbnail is read once, top to bottom: saved twice, it is kept whole
  // first, at most a resized width's pixels.
  if (formats.size() > 1) {
    imagePtr whole(vips_image_copy_memory(image->get()));
    if (!whole) return Fail(vipsError("resize"));
    *image = std::move(whole);
  }
  for (const image::Format format : formats) {
    auto picture = save(image->get(), format);
    if (!picture) return Fail(std::move(picture.error()));
    into.push_back(std::move(*picture));
  }
  return {};
}

}  // namespace

Result<Variants> Process(std::string_view bytes, image::Format format, const Options& options) {
  if (!AboutToBlock()) return Fail(ErrBusy());
  if (auto started = start(); !started) return Fail(std::move(started.error()));

  const char* load = everyFrame(format);
  imagePtr header(vips_image_new_from_buffer(bytes.data(), bytes.size(), load, "access",
                                             VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return Fail(vipsError("read the header"));
  const std::uint64_t pixels =
      std::uint64_t(vips_image_get_width(header.get())) * std::uint64_t(vips_image_get_height(header.get()));
  if (pixels > options.maxPixels) {
    return Fail(Error(kTooManyPixels, std::to_string(vips_image_get_width(header.get())) + "×" +
                                          std::to_string(vips_image_get_height(header.get())) +
                                          " pixels, more than " + std::to_string(options.maxPixels)));
  }
  const bool swap = vips_image_get_orientation_swap(header.get()) != 0;
  const source upload{bytes, load, vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) != 0};
  const int width = swap ? pageHeight(header.get()) : vips_image_get_width(header.get());
  const int height = swap ? vips_image_get_width(header.get()) : pageHeight(header.get());
  header.reset();

  const bool webp = format == image::Format::kWebP;
  Variants variants;
  auto full = saved(thumbnail(upload, std::max(width, height), "size", VIPS_SIZE_DOWN), format);
  if (!full) return Fail(std::move(full.error()));
  variants.full = std::move(*full);

  for (const int target : options.widths) {
    if (target >= width) continue;
    auto made =
        add(variants.resized, thumbnail(upload, target, "height", VIPS_MAX_COORD, "size", VIPS_SIZE_DOWN),
            webp ? std::initializer_list<image::Format>{format}
                 : std::initializer_list<image::Format>{format, image::Format::kWebP});
    if (!made) return Fail(std::move(made.error()));
  }

  // The first frame only: link previews show no animation.
  auto crop = saved(thumbnail({bytes, "", upload.profiled}, options.cropWidth, "height", options.cropHeight,
                              "crop", VIPS_INTERESTING_ATTENTION),
                    format == image::Format::kJPEG ? image::Format::kJPEG : image::Format::kPNG);
  if (!crop) return Fail(std::move(crop.error()));
  variants.crop = std::move(*crop);
  return variants;
}

}  // namespace platform::imaging
