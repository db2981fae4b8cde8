/*
 * Keeps whole files in a directory and reports on what is there. A write fills a temporary file
 * and renames it into place as its last step; the leading dot of the temporary name keeps it out
 * of the listing meanwhile. The calls that touch the disk ask AboutToBlock first and return
 * failures with the path and the system's reason, while the digest works on memory alone.
 */
#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/base/blocking.h"
#include "platform/base/hex.h"
#include "platform/digest/digest.h"

namespace platform::files {

namespace fs = std::filesystem;

namespace {

Error systemError(const std::string& what, int code) { return Error(what + ": " + std::strerror(code)); }

// One write may take only part: of 10 bytes, 4 accepted leave 6 for the next round. A call
// interrupted by a signal is repeated, and a result of 0 counts as failure, since retrying it
// could loop forever.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<> WriteAtomically(const fs::path& dir, std::string_view name, std::string_view bytes) {
  if (!AboutToBlock()) return Fail(ErrBusy());
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return Fail("cannot make " + dir.string() + ": " + error.message());
  // Made in `dir` itself, because rename cannot move a file from one file system to another.
  std::string temporary = (dir / ".tmp-XXXXXX").string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(systemError("cannot create a file in " + dir.string(), errno));
  // mkostemp creates the file readable by its owner only, hence the fchmod. The fsync comes before
  // the rename, so that the name does not point to data still unwritten. The chain stops at the
  // first failing step, whose errno is read next.
  const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno.
  const int code = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), (dir / name).c_str()) != 0) {
    const int failure = written ? errno : code;
    ::unlink(temporary.c_str());
    return Fail(systemError("cannot write " + (dir / name).string(), failure));
  }
  return {};
}

Result<std::vector<Entry>> List(const fs::path& dir) {
  if (!AboutToBlock()) return Fail(ErrBusy());
  std::vector<Entry> entries;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  // Any other error skips the loop and is reported after it.
  if (error == std::errc::no_such_file_or_directory) return entries;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is listed with its target's size
    // and time. A file removed since the directory was read fails here and is passed over.
    if (name.starts_with('.') || ::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries.push_back({name, static_cast<std::uintmax_t>(info.st_size),
                       std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) +
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::nanoseconds(info.st_mtim.tv_nsec))});
  }
  if (error) return Fail("cannot list " + dir.string() + ": " + error.message());
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
  });
  return entries;
}

Result<bool> Exists(const fs::path& dir, std::string_view name) {
  if (!AboutToBlock()) return Fail(ErrBusy());
  struct stat info {};
  if (::stat((dir / name).c_str(), &info) == 0) return true;
  // ENOTDIR means that a parent in the path is not a directory, so nothing can exist below it.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Fail(systemError("cannot look at " + (dir / name).string(), errno));
}

std::string SHA256Hex(std::string_view bytes) {
  std::string out;
  out.reserve(2 * digest::kSHA256Size);
  for (unsigned char byte : digest::SHA256(bytes)) hex::Append(out, byte, 2, hex::kLower);
  return out;
}

}  // namespace platform::files
