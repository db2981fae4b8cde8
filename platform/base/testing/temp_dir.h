#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Test support: scratch directories under the system's temporary directory,
// and the files in them.
namespace platform {

// TEST_TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path TempRoot();

// A fresh directory under TempRoot(), named after `prefix`, removed with
// everything in it when the object goes, on every path out of a test.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes `text` to the file at `relative`, creating its directories, and
  // returns the file's path.
  std::filesystem::path Write(std::string_view relative, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace platform
