/*
 * Gives a test a uniquely named directory, puts files under it and removes the whole tree in the
 * destructor; ReadFile works on its own with whatever path it is given.
 */
#include "platform/base/testing/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace platform {

std::filesystem::path TempRoot() {
  const char* root = std::getenv("TEST_TMPDIR");
  return root != nullptr && *root != '\0' ? root : "/tmp";
}

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and the final
  // name is read back from it.
  std::string pattern = (TempRoot() / (std::string(prefix) + "-XXXXXX")).string();
  // Nothing in a test can go on without its scratch space.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(("mkdtemp " + pattern).c_str());
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which would end the program from a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(std::string_view relative, std::string_view text) const {
  // `relative` must not start with a slash: the path operator would then drop path_.
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace platform
