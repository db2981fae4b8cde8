#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

// Files on disk as a store that readers may look at while it is written.
// Every call here waits for the disk: AboutToBlock first (refused: ErrBusy).
namespace platform::files {

// Writes `bytes` to dir/name through a temporary file in `dir` and a rename,
// so that a reader finds the whole file or none. Makes `dir` when missing.
// The file may be read by all, written by its owner.
Result<> WriteAtomically(const std::filesystem::path& dir, std::string_view name, std::string_view bytes);

struct Entry {
  std::string name;
  std::uintmax_t size = 0;
  std::chrono::system_clock::time_point modified{};
};

// The regular files directly in `dir` that are not hidden (a name starting
// with a dot, as temporary files' do), newest first, then by name; none
// when `dir` is missing.
Result<std::vector<Entry>> List(const std::filesystem::path& dir);

// Whether dir/name exists.
Result<bool> Exists(const std::filesystem::path& dir, std::string_view name);

// The SHA-256 digest of `bytes` in lower-case hexadecimal.
std::string SHA256Hex(std::string_view bytes);

}  // namespace platform::files
