// Image uploads through the real server: what is stored, under which name,
// what is served, and what is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/testing/temp_dir.h"
#include "platform/files/files.h"
#include "platform/image/image.h"
#include "tests/admin/admin.h"
#include "tests/support/images.h"

namespace admintest {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Posts files as multipart forms and follows each one to the image table, to its public address
// under /uploads/ and to the page or JSON the author gets back. An address is the SHA-256 of the
// uploaded bytes plus the extension of the format found in them, so tests work out the expected
// name from their own copy of the file. This Accept header chooses the JSON answer; without it the
// same handler answers as a page. Refusals are checked together with the row counts, to show that
// nothing was kept.
const std::vector<std::pair<std::string, std::string>> kJSON = {{"Accept", "application/json"}};

class UploadTest : public AdminTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(signIn());
  }

  // The project copy's web/uploads, where uploads were once written.
  static fs::path uploads() { return fs::current_path() / ".." / ".." / "web" / "uploads"; }

  // A missing directory counts as an empty one; the check comes first because directory_iterator
  // throws on a path that does not exist.
  static std::vector<std::string> stored() {
    std::vector<std::string> names;
    if (!fs::exists(uploads())) return names;
    for (const auto& entry : fs::directory_iterator(uploads()))
      names.push_back(entry.path().filename().string());
    // Directory entries come in no particular order, so they are sorted to make lists comparable.
    std::ranges::sort(names);
    return names;
  }

  testsupport::HttpResponse upload(const FilePart& file, bool json = true) const {
    // Without JSON an empty header list is passed; decltype gives it the same type as kJSON, as
    // both arms of the conditional need.
    return postMultipart("/admin/upload", {}, {file}, json ? kJSON : decltype(kJSON){});
  }
};

TEST_F(UploadTest, EachFormatIsStoredInTheDatabaseUnderTheHashOfItsBytes) {
  struct Case {
    const char* file;
    platform::image::Format format;
    const char* type;
  };
  using platform::image::Format;
  // The two WebP files share a format but not their bytes, so they get different names and the
  // five cases make five rows.
  for (const Case& c :
       {Case{"cover.png", Format::kPNG, "image/png"}, Case{"cover.jpg", Format::kJPEG, "image/jpeg"},
        Case{"pixel.gif", Format::kGIF, "image/gif"}, Case{"cover-lossy.webp", Format::kWebP, "image/webp"},
        Case{"cover-vp8l.webp", Format::kWebP, "image/webp"}}) {
    const std::string bytes = TestImage(c.file);
    const std::string name =
        platform::files::SHA256Hex(bytes) + "." + std::string(platform::image::Extension(c.format));
    // The client's name and type count for nothing.
    const auto response = upload({"image", "photo.bin", "application/octet-stream", bytes});
    EXPECT_EQ(response.status, 200) << c.file;
    EXPECT_EQ(response.Header("Content-Type"), "application/json") << c.file;
    EXPECT_EQ(response.body, "{\"address\":\"/uploads/" + name + "\"}") << c.file;

    const auto served = blog_->Get("/uploads/" + name);
    EXPECT_EQ(served.status, 200) << c.file;
    EXPECT_EQ(served.Header("Content-Type"), c.type) << c.file;
    // The served body is identified afresh, so the check covers the bytes themselves and not just
    // the Content-Type header. An unidentified body fails the first half, and the format is then
    // not read.
    auto format = platform::image::Identify(served.body);
    EXPECT_TRUE(format && *format == c.format) << c.file;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM image"), "5");
  EXPECT_EQ(stored(), std::vector<std::string>{}) << "nothing is written to the disk";

  // Sent under another name, the same bytes have the same hash, so the answer repeats the first
  // address and the count stays at five.
  const std::string again = upload({"image", "again.png", "image/png", TestImage("cover.png")}).body;
  EXPECT_THAT(again, HasSubstr(platform::files::SHA256Hex(TestImage("cover.png")) + ".png"));
  EXPECT_EQ(sql("SELECT count(*) FROM image"), "5") << "the same image twice is one";
}

TEST_F(UploadTest, EveryVariantIsServedFromMemoryWithItsTag) {
  const std::string jpeg = testsupport::MakeImage("jpeg", 1500, 1000);
  const std::string hash = platform::files::SHA256Hex(jpeg);
  ASSERT_EQ(upload({"image", "photo.jpg", "image/jpeg", jpeg}).status, 200);
  // The numbered variants keep the 3:2 shape: a width of 480 gives 480 × 1000 / 1500 = 320. The
  // "og" one is 1200x630, where that ratio would give 800. Sorting by width puts it between 960
  // and 1440, and by name puts .jpg before .webp.
  EXPECT_EQ(sql("SELECT string_agg(name || ' ' || width || 'x' || height, ',' ORDER BY width, name) "
                "FROM image_variant"),
            // clang-format off
            hash + "-480.jpg 480x320," + hash + "-480.webp 480x320," +
            hash + "-960.jpg 960x640," + hash + "-960.webp 960x640," +
            hash + "-og.jpg 1200x630," +
            hash + "-1440.jpg 1440x960," + hash + "-1440.webp 1440x960," +
            hash + ".jpg 1500x1000");
  // clang-format on

  const auto served = blog_->Get("/uploads/" + hash + "-480.webp");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.Header("Content-Type"), "image/webp");
  EXPECT_EQ(served.Header("Cache-Control"), "public, max-age=31536000, immutable");
  const std::string tag(served.Header("ETag"));
  // The conditional request below sends this tag back, so an empty one would make its 304
  // meaningless.
  EXPECT_FALSE(tag.empty());
  // Gone from the database, it is still served from memory.
  sql("DELETE FROM image");
  const auto again =
      blog_->Fetch({.path = "/uploads/" + hash + "-480.webp", .headers = {{"If-None-Match", tag}}});
  EXPECT_EQ(again.status, 304);
  // HEAD must announce the length that GET would send, while sending no body.
  const auto head = blog_->Fetch({.method = "HEAD", .path = "/uploads/" + hash + "-480.webp"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(served.body.size()));
  // This variant was not requested before the rows were deleted, so it is in neither place. Its
  // 404 shows that the deletion took effect and that the 480 variant really came from memory.
  EXPECT_EQ(blog_->Get("/uploads/" + hash + "-960.webp").status, 404);
}

TEST_F(UploadTest, RefusesWhatIsNoImageWithAMessage) {
  const std::string png = TestImage("cover.png");
  const std::string notAnImage = "Можно загрузить только картинку PNG, JPEG, GIF или WebP.";
  const std::string broken =
      "Файл не читается как картинка: он повреждён или в нём есть что-то кроме картинки.";
  struct Case {
    const char* name;
    FilePart file;
    std::string error;
  };
  // The first case gives its length, 10, because a string built from a plain literal would end at
  // the first zero byte. Its literal is split after \x7f because the E of ELF is a hex digit and
  // would be read as part of the escape.
  const Case cases[] = {
      {"a program renamed",
       {"image", "cat.png", "image/png",
        std::string("\x7f"
                    "ELF\x02\x01\x01\0\0\0",
                    10)},
       notAnImage},
      {"a PNG signature before a page",
       {"image", "x.png", "image/png",
        std::string("\x89PNG\r\n\x1a\n") + "<html><script>alert(1)</script></html>"},
       broken},
      {"a PNG followed by a script",
       {"image", "x.png", "image/png", png + "<script>alert(1)</script>"},
       broken},
      {"SVG",
       {"image", "x.svg", "image/svg+xml",
        "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>"},
       "SVG не принимается: в нём может быть скрипт. Загрузите картинку PNG, JPEG, GIF или WebP."},
      {"an empty file", {"image", "x.png", "image/png", ""}, "Файл пустой: выберите картинку."},
      {"a small PNG declaring 100,000 × 100,000 pixels",
       {"image", "x.png", "image/png", testsupport::MakeImage("huge-png")},
       "Картинка слишком большая: в ней больше 100 мегапикселей. Уменьшите её и загрузите снова."},
      {"no file", {"other", "x.png", "image/png", png}, "Выберите файл картинки."},
  };
  // Each file is sent twice, since a refusal takes two forms: status 400 with the message as JSON,
  // or status 200 with the page showing it as an alert.
  for (const Case& c : cases) {
    const auto response = upload(c.file);
    EXPECT_EQ(response.status, 400) << c.name;
    EXPECT_EQ(response.body, "{\"error\":\"" + c.error + "\"}") << c.name;
    const auto page = upload(c.file, false);
    EXPECT_EQ(page.status, 200) << c.name;
    EXPECT_THAT(page.body, HasSubstr("<p class=\"alert\" role=\"alert\">" + c.error + "</p>")) << c.name;
  }
  // Counted once at the end, so a row left by any case, in either form, fails the test.
  EXPECT_EQ(sql("SELECT count(*) FROM image"), "0");
}

TEST_F(UploadTest, TheClientsNameNeverReachesTheDisk) {
  const std::string png = TestImage("cover.png");
  // Joined to web/uploads, this name would climb out of both directories and land in the project's
  // cmd/app. The image itself is good, so the upload succeeds and only the name is put to the
  // test.
  const auto response = upload({"image", "../../cmd/app/evil.png", "image/png", png});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(stored(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(fs::current_path() / "evil.png"));
  EXPECT_FALSE(fs::exists(uploads() / ".." / ".." / "cmd" / "app" / "evil.png"));
}

TEST_F(UploadTest, AnImageOverTheBodyLimitIsRefusedByTheServer) {
  std::string big = TestImage("cover.png");
  // Pads a real image to one byte over 4 MiB, and the multipart framing adds a little more. The
  // 413 shows that the size decides before the content: a PNG with bytes after its end would
  // otherwise get a 400.
  big.resize(4 * 1024 * 1024 + 1, 'x');
  const auto response = upload({"image", "big.png", "image/png", big});
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(sql("SELECT count(*) FROM image"), "0");
}

TEST_F(UploadTest, ThePageListsUploadsAndTakesAPlainForm) {
  // Has to come before the upload, while the list is still empty.
  EXPECT_THAT(get("/admin/upload").body, HasSubstr("Картинок пока нет."));
  const std::string gif = TestImage("pixel.gif");
  const auto response = upload({"image", "pixel.gif", "image/gif", gif}, false);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin/upload");
  const std::string address = "/uploads/" + platform::files::SHA256Hex(gif) + ".gif";
  const auto page = get("/admin/upload");
  EXPECT_THAT(page.body, HasSubstr("<code>" + address + "</code>"));
  EXPECT_THAT(page.body, HasSubstr("<img src=\"" + address + "\" alt=\"\" loading=\"lazy\">"));
}

TEST_F(UploadTest, AnEditorFormCarriesItsCover) {
  const std::string jpeg = TestImage("cover.jpg");
  const Fields form = {{"title", "С обложкой"}, {"image", ""},          {"url", "covered"},
                       {"text", "Текст"},       {"format", "markdown"}, {"publish_time", "2024-07-01"}};
  const auto added =
      postMultipart("/admin/article/add", form, {{"image_file", "cover.jpg", "image/jpeg", jpeg}});
  EXPECT_EQ(added.status, 302);
  // The image field was sent empty, so the address stored here comes from the attached file, named
  // by its hash. The text went in as Markdown and is stored as HTML, hence the paragraph tags and
  // the newline.
  EXPECT_EQ(sql("SELECT image || '|' || text FROM article WHERE url = 'covered'"),
            "/uploads/" + platform::files::SHA256Hex(jpeg) + ".jpg|<p>Текст</p>\n");

  Fields again = form;
  // Index 2 is the url field, so the order of `form` matters. A new URL keeps the article added
  // above from causing a refusal of its own.
  again[2].second = "refused";
  const auto refused = postMultipart("/admin/article/add", again,
                                     {{"image_file", "x.png", "image/png", "<svg><script/></svg>"}});
  EXPECT_EQ(refused.status, 200);
  EXPECT_THAT(refused.body, HasSubstr("<p class=\"field-error\" id=\"image-error\">SVG не принимается"));
  // A refused cover stops the whole save: no article is stored without its image.
  EXPECT_EQ(sql("SELECT count(*) FROM article WHERE url = 'refused'"), "0");

  // Browsers send a file input left blank as a part with no name and no bytes. It counts as no
  // file, unlike the empty file with a name in the refusal test, so the author sees the message
  // for the blank image field.
  const auto empty =
      postMultipart("/admin/article/add", again, {{"image_file", "", "application/octet-stream", ""}});
  EXPECT_EQ(empty.status, 200) << "an empty file input leaves the image field to its rule";
  EXPECT_THAT(empty.body,
              HasSubstr("<p class=\"field-error\" id=\"image-error\">Картинка должен быть URI</p>"));
}

}  // namespace
}  // namespace admintest
