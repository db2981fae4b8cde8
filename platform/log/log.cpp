/*
 * Stamps a message with the local time and hands it to standard error by plain write calls, with
 * no stdio buffer in between. Fatal takes the same path before it ends the process.
 */
#include "platform/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform::log {

std::string Line(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(message);
  // The stamp comes first, so the line is not empty here even for an empty message. A message that
  // brings its own line feed gets no second one.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Print(std::string_view message) {
  // One write per line keeps concurrent lines whole.
  const std::string line = Line(message);
  std::size_t written = 0;
  while (written < line.size()) {
    // A write may take only part of the line; the next round continues after the bytes already
    // taken.
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void Fatal(std::string_view message) {
  Print(message);
  // Skips atexit handlers and static destructors, which other threads might still depend on.
  std::_Exit(1);
}

}  // namespace platform::log
