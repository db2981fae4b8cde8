#pragma once

#include <string>

#include "platform/base/error.h"

namespace platform {

// The whole content of the file at `path`, read with plain system calls. The
// error, of kind kFileError with the errno as its Code(), names the operation
// and the path the way Go's os package does:
// "open ../../.env: no such file or directory".
Result<std::string> ReadWholeFile(const std::string& path);

extern const ErrorKind kFileError;

}  // namespace platform
