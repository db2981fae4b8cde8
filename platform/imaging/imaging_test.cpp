// Real images made by Pillow for each test, processed, and read back by
// Pillow and exiftool.
#include "platform/imaging/imaging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/base/testing/result.h"
#include "platform/process/process.h"

namespace platform::imaging {
namespace {

using image::Format;
using ::testing::ElementsAreArray;

// An empty TEST_PYTHON counts as unset. Whichever interpreter is chosen must have Pillow
// installed.
std::string python() {
  const char* configured = std::getenv("TEST_PYTHON");
  return configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
}

// Failures are recorded without stopping the test: a program that could not be run gives an empty
// string, and one that exits with an error still gives what it printed.
std::string run(std::vector<std::string> argv, std::string_view input = {}) {
  auto output = process::Run(argv, input, {});
  EXPECT_THAT(output, IsOk());
  if (!output) return {};
  EXPECT_EQ(output->status, 0) << argv[0] << ": " << output->err;
  return output->out;
}

std::string made(const std::string& kind, int width = 0, int height = 0) {
  return run({python(), BLOG_SOURCE_DIR "/platform/imaging/testdata/images.py", kind, std::to_string(width),
              std::to_string(height)});
}

struct Probe {
  int width = 0, height = 0;
  std::string top, bottom;
};

// If the script prints nothing, the fields keep their zeros and empty strings, so the caller's
// comparisons fail.
Probe probe(const std::string& bytes) {
  std::istringstream in(
      run({python(), BLOG_SOURCE_DIR "/platform/imaging/testdata/images.py", "probe"}, bytes));
  Probe p;
  in >> p.width >> p.height >> p.top >> p.bottom;
  return p;
}

// exiftool's groups that describe the file itself, not metadata it carries.
const std::set<std::string> kStructure = {"ExifTool", "System", "File", "Composite",
                                          "JFIF",     "PNG",    "RIFF", "GIF"};

// The tags exiftool reads from `bytes` that are metadata ("IFD0:Orientation",
// "GPS:GPSLatitude", "File:Comment", ...).
std::vector<std::string> metadata(const std::string& bytes) {
  // Asks for short tag names, each with its specific group in brackets, with duplicates kept, and
  // reads the image from standard input.
  std::istringstream lines(run({"/usr/bin/exiftool", "-S", "-G1", "-a", "-"}, bytes));
  std::vector<std::string> found;
  for (std::string line; std::getline(lines, line);) {
    const auto close = line.find(']');
    if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
    const std::string group = line.substr(1, close - 1);
    // From "[IFD0] Orientation: Rotate 90" the bracket closes at 5 and the first colon after it is
    // at 18, so 12 characters are taken, " Orientation", and the leading space goes next. Later
    // colons belong to the value.
    const std::string tag = line.substr(close + 1, line.find(':', close) - close - 1);
    const std::string name = group + ":" + tag.substr(tag.find_first_not_of(' '));
    // The File group mostly describes the file, but a comment and an EXIF byte order show up there
    // only when the image carries them, so these two count as metadata.
    if (!kStructure.contains(group) || name == "File:Comment" || name == "File:ExifByteOrder")
      found.push_back(name);
  }
  return found;
}

std::vector<Picture> everyPicture(const Variants& v) {
  std::vector<Picture> all = v.resized;
  all.push_back(v.full);
  all.push_back(v.crop);
  return all;
}

struct FormatCase {
  std::string name;
  std::string kind;
  Format format;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in place of its raw
// bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class ImagingFormatTest : public ::testing::TestWithParam<FormatCase> {};

// An image of 1500 × 1000 gets the widths 480, 960 and 1440 with heights of two thirds, 320, 640
// and 960. The default width of 2048 is skipped, as nothing is enlarged for it.
TEST_P(ImagingFormatTest, MakesEveryWidthBelowTheImageInItsFormatAndWebP) {
  const FormatCase& c = GetParam();
  auto variants = Process(made(c.kind, 1500, 1000), c.format);
  ASSERT_THAT(variants, IsOk());

  EXPECT_EQ(variants->full.format, c.format);
  EXPECT_EQ(variants->full.width, 1500);
  EXPECT_EQ(variants->full.height, 1000);
  // From here on this name hides the function `made`, which has already been called above.
  std::vector<std::string> made;
  for (const Picture& p : variants->resized) {
    made.push_back(std::to_string(p.width) + "x" + std::to_string(p.height) + "." +
                   std::string(image::Extension(p.format)));
    // The fallback is a format other than the expected one, PNG for a GIF and GIF for the rest, so
    // bytes that cannot be identified fail the comparison.
    EXPECT_EQ(image::Identify(p.bytes).value_or(Format::kGIF == p.format ? Format::kPNG : Format::kGIF),
              p.format)
        << made.back();
    // Pillow's reading checks the size in the encoded bytes, not just the numbers Process reports
    // beside them.
    const Probe read = probe(p.bytes);
    EXPECT_EQ(read.width, p.width);
    EXPECT_EQ(read.height, p.height);
  }
  const std::string own(image::Extension(c.format));
  std::vector<std::string> expected = {"480x320." + own, "480x320.webp",    "960x640." + own,
                                       "960x640.webp",   "1440x960." + own, "1440x960.webp"};
  if (c.format == Format::kWebP) expected = {"480x320.webp", "960x640.webp", "1440x960.webp"};
  EXPECT_THAT(made, ElementsAreArray(expected));

  // To cover 1200 × 630 the image shrinks by 0.8, to 1200 × 800, and 170 rows are cut away.
  EXPECT_EQ(variants->crop.width, 1200);
  EXPECT_EQ(variants->crop.height, 630);
  EXPECT_EQ(variants->crop.format, c.format == Format::kJPEG ? Format::kJPEG : Format::kPNG);
  EXPECT_THAT(image::Identify(variants->crop.bytes), IsOk());
}

// The names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Formats, ImagingFormatTest,
                         ::testing::Values(FormatCase{"PNG", "png", Format::kPNG},
                                           FormatCase{"JPEG", "jpeg", Format::kJPEG},
                                           FormatCase{"GIF", "gif", Format::kGIF},
                                           FormatCase{"WebP", "webp", Format::kWebP}),
                         [](const auto& info) { return info.param.name; });

TEST(ImagingTest, ALargePhotoGetsEveryWidth) {
  auto variants = Process(made("jpeg", 3000, 1500), Format::kJPEG);
  ASSERT_THAT(variants, IsOk());
  std::vector<int> widths;
  for (const Picture& p : variants->resized) widths.push_back(p.width);
  // Each width appears twice, first as JPEG and then as WebP. At 2048 the height is 2048 × 1500 /
  // 3000 = 1024.
  EXPECT_THAT(widths, ElementsAreArray({480, 480, 960, 960, 1440, 1440, 2048, 2048}));
  EXPECT_EQ(variants->resized.back().height, 1024);
}

TEST(ImagingTest, APhoneJPEGComesOutUprightWithNoMetadata) {
  const std::string photo = made("phone");
  ASSERT_FALSE(metadata(photo).empty()) << "the test photo carries no metadata to strip";
  auto variants = Process(photo, Format::kJPEG, {.widths = {100}});
  ASSERT_THAT(variants, IsOk());

  // Stored 400 × 200 with red on the left, turned clockwise: red on top.
  const Probe full = probe(variants->full.bytes);
  EXPECT_EQ(full.width, 200);
  EXPECT_EQ(full.height, 400);
  EXPECT_EQ(variants->full.width, 200);
  EXPECT_EQ(variants->full.height, 400);
  EXPECT_EQ(full.top, "red");
  EXPECT_EQ(full.bottom, "blue");
  ASSERT_EQ(variants->resized.size(), 2u);
  // The upright image, 200 × 400, gives 100 × 200 at this width. Scaled as stored, 400 × 200, it
  // would be only 50 high.
  EXPECT_EQ(variants->resized[0].height, 200);
  for (const Picture& p : everyPicture(*variants))
    EXPECT_THAT(metadata(p.bytes), ::testing::IsEmpty())
        << p.width << "x" << p.height << "." << image::Extension(p.format);
}

TEST(ImagingTest, RefusesAHugeDeclaredCanvasBeforeDecoding) {
  const std::string png = made("huge-png");
  // The file is well formed, so the refusal below comes from its declared size: 100,000 × 100,000
  // is 10,000,000,000 pixels, a hundred times the default limit.
  ASSERT_THAT(image::Identify(png), IsOk());
  EXPECT_THAT(Process(png, Format::kPNG),
              FailsWith(kTooManyPixels, "100000×100000 pixels, more than 100000000"));
}

}  // namespace
}  // namespace platform::imaging
