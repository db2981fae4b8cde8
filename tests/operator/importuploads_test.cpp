// The import of the images that earlier versions wrote to web/uploads, as the
// operator runs it after an upgrade: every instance serves them afterwards,
// at the addresses they had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/files/files.h"
#include "tests/admin/admin.h"
#include "tests/support/blog.h"
#include "tests/support/images.h"
#include "tests/support/postgres.h"

namespace {

using testing::HasSubstr;

TEST(ImportUploads, StoresEachImageUnderItsOldAddressOnceAndNamesWhatItRefuses) {
  // Declared first and therefore destroyed last, after the blog that is started further down.
  auto project = admintest::EnterProject();
  auto db = testsupport::NewDatabase();
  ASSERT_TRUE(db) << db.error().Text();
  const platform::TempDir scratch("import");
  const std::string config = (scratch.Path() / "import.env").string();
  std::ofstream(config) << testsupport::DatabaseConfig(**db) << testsupport::kSigningKeyLine;

  const std::string png = testsupport::MakeImage("png", 600, 400), photo = testsupport::MakeImage("phone");
  // The old file names are the SHA-256 of the content plus an extension, so the test can work out
  // the addresses without asking the tool.
  const std::vector<std::string> names = {platform::files::SHA256Hex(png) + ".png",
                                          platform::files::SHA256Hex(photo) + ".jpg"};
  const platform::TempDir uploads("uploads");
  uploads.Write(names[0], png);
  uploads.Write(names[1], photo);
  // The extension claims an image but the content is none, so a check of the name alone would let
  // it through.
  uploads.Write("notes.png", "not an image");

  // The second run meets images that are already stored. It reports the same figures, and the row
  // count after the loop shows that it added nothing.
  for (int run = 0; run < 2; ++run) {
    const auto imported = platform::RunProcess(
        {BLOG_BINARY_DIR "/bin/importuploads", "-config", config, uploads.Path().string()});
    // One refused file is enough for status 1, although the other two are stored.
    EXPECT_EQ(imported.status, 1) << "run " << run << ": " << imported.err;
    EXPECT_EQ(imported.out, "Stored 2 images, refused 1.\n") << "run " << run;
    EXPECT_EQ(imported.err, "notes.png: Можно загрузить только картинку PNG, JPEG, GIF или WebP.\n")
        << "run " << run;
  }
  EXPECT_EQ((*db)->Exec("SELECT count(*) FROM image").value_or("<error>"), "2") << "stored once";

  // The blog's settings do not mention the scratch uploads directory, so what it serves below
  // comes from the import.
  auto blog = testsupport::Blog::Start(testsupport::DatabaseConfig(**db) + testsupport::kSigningKeyLine);
  ASSERT_TRUE(blog) << blog.error().Text();
  for (const std::string& name : names) EXPECT_EQ((*blog)->Get("/uploads/" + name).status, 200) << name;
  // The PNG is 600 pixels wide, which leaves room for a variant of 480.
  EXPECT_EQ((*blog)->Get("/uploads/" + platform::files::SHA256Hex(png) + "-480.webp").status, 200)
      << "with its variants";
}

}  // namespace
