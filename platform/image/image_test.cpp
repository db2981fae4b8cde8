// Real images (made by a browser's encoders) and files that only look like them.
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/testing/temp_dir.h"

namespace platform::image {
namespace {

std::string fixture(const std::string& name) {
  std::string bytes = ReadFile(BLOG_SOURCE_DIR "/platform/image/testdata/" + name);
  // A missing or empty file is reported here by name. The check is non-fatal because a fatal one
  // cannot be used in a function that returns a value.
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

TEST(ImageTest, IdentifiesEachFormatByItsBytes) {
  struct Case {
    const char* file;
    Format format;
    const char* extension;
  };
  for (const Case& c :
       {Case{"cover.png", Format::kPNG, "png"}, Case{"cover.jpg", Format::kJPEG, "jpg"},
        Case{"pixel.gif", Format::kGIF, "gif"}, Case{"cover-lossy.webp", Format::kWebP, "webp"},
        Case{"cover-vp8l.webp", Format::kWebP, "webp"}}) {
    auto format = Identify(fixture(c.file));
    // Must be fatal: the lines below dereference the result.
    ASSERT_TRUE(format) << c.file << ": " << format.error().Text();
    EXPECT_EQ(*format, c.format) << c.file;
    EXPECT_EQ(Extension(*format), c.extension) << c.file;
  }
}

TEST(ImageTest, RefusesWhatIsNoWholeImage) {
  const std::string png = fixture("cover.png"), jpeg = fixture("cover.jpg"), gif = fixture("pixel.gif");
  const std::string webp = fixture("cover-lossy.webp");
  std::string flipped = png;
  // Lands six bytes past the four-byte chunk type. Lengths and types stay intact, so the walk
  // reaches this chunk and only its checksum fails.
  flipped[png.find("IDAT") + 10] ^= 0x01;
  std::string resized = webp;
  // Byte 4 is the lowest byte of the container's size; adding 2 makes it disagree with the real
  // length, even if the byte wraps.
  resized[4] = static_cast<char>(resized[4] + 2);
  struct Case {
    const char* name;
    std::string bytes;
    const ErrorKind* kind;
    const char* error;
  };
  // The HTML after the PNG signature is read as a chunk length, "<htm", far more than what
  // remains. Cutting 20 bytes takes the 12-byte end chunk and part of the one before it. The last
  // case gives its length of 20 explicitly, as a literal would otherwise stop at its first zero
  // byte; its declared 12 is right, so the check gets as far as the JUNK chunk.
  const Case cases[] = {
      {"nothing", "", &kUnknownFormat, "not a PNG, JPEG, GIF or WebP image"},
      {"a Windows program", "MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff", &kUnknownFormat,
       "not a PNG, JPEG, GIF or WebP image"},
      {"a Linux program",
       "\x7f"
       "ELF\x02\x01\x01",
       &kUnknownFormat, "not a PNG, JPEG, GIF or WebP image"},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", &kUnknownFormat,
       "not a PNG, JPEG, GIF or WebP image"},
      {"PNG signature then a page", "\x89PNG\r\n\x1a\n<html><script>alert(1)</script></html>", &kMalformed,
       "PNG image: a chunk runs past the end"},
      {"PNG then a script", png + "<script>alert(1)</script>", &kMalformed,
       "PNG image: bytes follow the end"},
      {"PNG cut short", png.substr(0, png.size() - 20), &kMalformed, "PNG image: a chunk runs past the end"},
      {"PNG with a damaged chunk", flipped, &kMalformed, "PNG image: a chunk's checksum does not match"},
      {"JPEG then a script", jpeg + "<script>", &kMalformed, "JPEG image: no end of image at the end"},
      {"JPEG signature alone", "\xFF\xD8\xFF\xE0", &kMalformed, "JPEG image: a segment is cut or missing"},
      {"GIF without its trailer", gif.substr(0, gif.size() - 1), &kMalformed, "GIF image: no trailer"},
      {"GIF then more", gif + "x", &kMalformed, "GIF image: bytes follow the trailer"},
      {"WebP of a wrong size", resized, &kMalformed, "WebP image: the container's size is wrong"},
      {"WebP without an image header", std::string("RIFF\x0c\x00\x00\x00WEBPJUNK\x00\x00\x00\x00", 20),
       &kMalformed, "WebP image: no image header"},
  };
  for (const Case& c : cases) {
    auto format = Identify(c.bytes);
    ASSERT_FALSE(format) << c.name;
    // Kind and text are both compared, so rewording a message in the checkers means changing the
    // table too.
    EXPECT_TRUE(format.error().Is(*c.kind)) << c.name;
    EXPECT_EQ(format.error().Text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace platform::image
