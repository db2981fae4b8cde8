/*
 * Reads a file with open, read and close, and turns a failed call into a kFileError that carries
 * its errno.
 */
#include "platform/base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/base/text.h"

namespace platform {

const ErrorKind kFileError{"file"};

namespace {

std::unexpected<Error> fileError(std::string_view operation, const std::string& path, int error) {
  std::string reason = std::error_code(error, std::generic_category()).message();
  // The system's messages start with a capital: "No such file or directory" becomes "no such file
  // or directory".
  if (!reason.empty()) reason[0] = LowerASCII(reason[0]);
  return Fail(Error(kFileError, std::string(operation) + " " + path + ": " + reason, error));
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the call before it read anything, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fileError("read", path, error);
    }
    // Only zero bytes mean the end; a read shorter than the buffer does not.
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace platform
