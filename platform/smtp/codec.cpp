/*
 * Builds the DATA wire form in one pass, remembering whether the next byte starts a line.
 */
#include "platform/smtp/codec.h"

#include <array>
#include <cstdint>

namespace platform::smtp {
std::string EncodeData(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32 + 5);
  bool lineStart = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (lineStart && c == '.') out += '.';
    if (c == '\n' && (i == 0 || message[i - 1] != '\r')) out += '\r';
    out += c;
    lineStart = c == '\n';
  }
  // Skipped for empty input, which therefore becomes just the end-of-data line.
  if (!lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace platform::smtp
