#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

// Whole texts compressed in one call, for bytes made once and sent many times.
namespace platform::compress {

// `bytes` as one gzip member (RFC 1952) at zlib's `level`, 1 (fastest) to 9 (smallest).
Result<std::string> Gzip(std::string_view bytes, int level);

// `bytes` as a Brotli stream (RFC 7932) at `quality`, 0 (fastest) to 11 (smallest), tuned for UTF-8 text.
Result<std::string> Brotli(std::string_view bytes, int quality);

}  // namespace platform::compress
