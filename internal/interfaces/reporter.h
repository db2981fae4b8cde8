#pragma once

#include <string_view>

namespace interfaces {

// Mails reports of internal errors to the error recipient without making the
// caller wait. Safe for concurrent calls.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // Queues one report and returns at once. Reports of the same text merge
  // into one mail that says how often the error occurred.
  virtual void Report(std::string_view subject, std::string_view text) = 0;
};

}  // namespace interfaces
