#pragma once

#include <cstdint>
#include <string_view>

namespace interfaces {

// Mails reports of internal errors to the error recipient without making the
// caller wait. Safe for concurrent calls.
class Reporter {
 public:
  struct Stats {
    std::uint64_t sent = 0;     // report mails the mail server took
    std::uint64_t failed = 0;   // report mails not sent: no session, or the server refused
    std::uint64_t dropped = 0;  // reports of new texts while the queue was full
  };

  virtual ~Reporter() = default;

  // Queues one report and returns at once. Reports of the same text merge
  // into one mail that says how often the error occurred.
  virtual void Report(std::string_view subject, std::string_view text) = 0;

  virtual Stats GetStats() const = 0;
};

}  // namespace interfaces
