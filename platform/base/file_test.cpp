/*
 * Checks ReadWholeFile on real files in a scratch directory, for exact content and for the text,
 * kind and code of its errors.
 */
#include "platform/base/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/testing/temp_dir.h"

namespace platform {
namespace {

class WholeFile : public testing::Test {
 protected:
  platform::TempDir scratch_{"file"};
  // Refers into scratch_, so it must stay declared after it: members are initialised in order of
  // declaration.
  const std::filesystem::path& dir_ = scratch_.Path();
};

TEST_F(WholeFile, WholeContentByteForByte) {
  // A byte order mark, a CRLF and a lone CR would each reveal any conversion of the text.
  const std::string content =
      "\xEF\xBB\xBF"
      "A=1\r\nB='x\ry'\n";
  std::ofstream(dir_ / "text", std::ios::binary) << content;
  auto read = ReadWholeFile((dir_ / "text").string());
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(*read, content);
}

TEST_F(WholeFile, ErrorsNameTheOperationAndPath) {
  const std::string missing = (dir_ / "missing.env").string();
  const auto absent = ReadWholeFile(missing);
  EXPECT_EQ(absent.error().Text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(absent.error().Is(kFileError));
  EXPECT_EQ(absent.error().Code(), ENOENT);
  // Linux lets a directory be opened for reading and fails only the read, so this reaches the
  // second error path.
  const auto folder = ReadWholeFile(dir_.string());
  EXPECT_EQ(folder.error().Text(), "read " + dir_.string() + ": is a directory");
  EXPECT_EQ(folder.error().Code(), EISDIR);
}

}  // namespace
}  // namespace platform
