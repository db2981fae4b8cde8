#pragma once

#include <memory>
#include <span>
#include <string>

#include "internal/interfaces/env.h"
#include "platform/base/error.h"

namespace services::env {

// The configuration. Reads the command line (program name first): -config
// names the .env file, "../../.env" relative to the working directory when
// empty. -h prints the usage and ends the process with status 0, an undefined
// option with status 2. Then reads the file, lets a non-empty environment
// variable named by a present key in upper case replace its value, and
// decodes the keys. Errors: the file system's (for the default path with
// " (run from cmd/app or pass -config PATH)" after it), "While parsing
// config: ..." and the decoder's "N error(s) decoding: ...".
platform::Result<std::unique_ptr<interfaces::Env>> Init(std::span<const std::string> args);
platform::Result<std::unique_ptr<interfaces::Env>> Init(int argc, char** argv);

}  // namespace services::env
