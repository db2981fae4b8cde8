/*
 * Formats a message as a stamped line and hands it to standard error. Every path goes through the
 * same formatter, which stamps, escapes and ends the line; a flag decides whether inner line feeds
 * survive. The writer uses the descriptor directly, so no line waits in a buffer when a fatal call
 * ends the process.
 */
#include "platform/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/base/hex.h"
#include "platform/base/utf8.h"

namespace platform::log {

namespace {

// Whether a code point is shown as an escape: the C0 controls, DEL and the C1 controls.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// Takes one decoded rune off the front per turn, so it relies on a length of at least 1 for
// non-empty text.
void appendEscaped(std::string& out, std::string_view text, bool keepLineFeeds) {
  while (!text.empty()) {
    const utf8::Rune rune = utf8::Decode(text);
    const std::string_view bytes = text.substr(0, rune.length);
    text.remove_prefix(rune.length);
    if (rune.valid && !control(rune.value)) {
      out.append(bytes);
    } else if (rune.valid && rune.value == '\n') {
      out.append(keepLineFeeds ? "\n" : "\\n");
    } else if (rune.valid && rune.value == '\r') {
      out.append("\\r");
    } else if (rune.valid && rune.value == '\t') {
      out.append("\\t");
    } else {
      // Escapes byte by byte, which serves controls and undecodable input alike. The cast keeps
      // bytes from 0x80 up from being negative where char is signed.
      for (const char c : bytes) {
        out.append("\\x");
        hex::Append(out, static_cast<unsigned char>(c));
      }
    }
  }
}

// Removes just one final line feed: with escaping on, "a\n\n" ends in a visible \n and then the
// real line feed.
std::string line(std::string_view message, bool keepLineFeeds) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // For a four-digit year the stamp takes 20 bytes, its trailing space included; n leaves out the
  // terminator.
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out(stamp, n);
  // A line feed that ends the message ends the line.
  if (message.ends_with('\n')) message.remove_suffix(1);
  appendEscaped(out, message, keepLineFeeds);
  out.push_back('\n');
  return out;
}

void write(const std::string& line) {
  // One write per line keeps concurrent lines whole.
  std::size_t written = 0;
  // A write may take only part of the line, so the rest is sent in further turns. An interrupted
  // call is repeated; any other failure drops the remainder without a report.
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string Line(std::string_view message) { return line(message, false); }

void Print(std::string_view message) { write(line(message, false)); }

void Fatal(std::string_view message) {
  Print(message);
  // Ends at once, without running atexit handlers or static destructors.
  std::_Exit(1);
}

void FatalReport(std::string_view report) {
  write(line(report, true));
  std::_Exit(1);
}

}  // namespace platform::log
