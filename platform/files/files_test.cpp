/*
 * Runs the file functions against a real temporary folder and compares file contents, permissions,
 * listings and exact error texts. Failures are provoked by putting a file where a folder is needed
 * and a folder where a file is to go, and by a hook that refuses to wait.
 */
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/base/blocking.h"
#include "platform/base/testing/temp_dir.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  platform::TempDir dir_{"files"};
  // Refers into `dir_`, so it has to be declared after it.
  const fs::path& root_ = dir_.Path();
};

TEST_F(FilesTest, WritesWholeFilesIntoAFolderItMakes) {
  const fs::path dir = root_ / "web" / "uploads";
  // The length 10 is given because the text holds a NUL, at which a plain literal would end.
  ASSERT_TRUE(WriteAtomically(dir, "a.png", std::string("\x89PNG\0bytes", 10)));
  ASSERT_TRUE(WriteAtomically(dir, "b.gif", "second"));
  ASSERT_TRUE(WriteAtomically(dir, "a.png", "replaced"));
  EXPECT_EQ(ReadFile(dir / "a.png"), "replaced");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "b.gif").c_str(), &info), 0);
  // Holds under any umask, since fchmod sets the mode directly.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  auto entries = List(dir);
  ASSERT_TRUE(entries) << entries.error().Text();
  ASSERT_EQ(entries->size(), 2u) << "no temporary file is left";
  // `a.png` was replaced last; should both times be equal, the name order puts it first as well.
  EXPECT_EQ(entries->front().name, "a.png") << "the newest first";
  EXPECT_EQ(entries->front().size, 8u);
  EXPECT_EQ(entries->back().name, "b.gif");

  EXPECT_EQ(Exists(dir, "a.png").value_or(false), true);
  EXPECT_EQ(Exists(dir, "c.png").value_or(true), false);
  EXPECT_EQ(Exists(root_ / "missing", "a.png").value_or(true), false);
}

TEST_F(FilesTest, HiddenFilesAndFoldersAreNotListed) {
  std::ofstream(root_ / ".tmp-abc") << "half";
  fs::create_directory(root_ / "sub");
  std::ofstream(root_ / "x.jpg") << "x";
  auto entries = List(root_);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().name, "x.jpg");
  auto missing = List(root_ / "missing");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST_F(FilesTest, AFailedWriteLeavesNothing) {
  std::ofstream(root_ / "file") << "x";
  // The target folder is a regular file, so this fails before a temporary file is made.
  auto written = WriteAtomically(root_ / "file", "a.png", "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "cannot make " + (root_ / "file").string() + ": Not a directory");
  fs::create_directory(root_ / "taken.png");
  std::ofstream(root_ / "taken.png" / "inside") << "x";
  // Here the temporary file is written in full and only the rename fails, as a file cannot replace
  // a folder.
  written = WriteAtomically(root_, "taken.png", "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "cannot write " + (root_ / "taken.png").string() + ": Is a directory");
  auto entries = List(root_);
  ASSERT_TRUE(entries);
  // `taken.png` is a folder and so is not counted.
  EXPECT_EQ(entries->size(), 1u) << "only the file made above, no temporary one";
}

TEST_F(FilesTest, RefusedWaitsTouchNothing) {
  // The hook answers false, so each call must return kBusy instead of doing its work.
  BlockingHook refuse([](void*) { return false; }, nullptr);
  EXPECT_TRUE(WriteAtomically(root_, "a", "b").error().Is(kBusy));
  EXPECT_TRUE(List(root_).error().Is(kBusy));
  EXPECT_TRUE(Exists(root_, "a").error().Is(kBusy));
  EXPECT_FALSE(fs::exists(root_ / "a"));
}

TEST(SHA256Test, KnownDigests) {
  // Empty input has a digest too, not an empty text.
  EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace platform::files
