#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/reporter.h"
#include "platform/base/error.h"
#include "platform/log/log.h"

namespace services::reporter {

struct Options {
  // Distinct texts that may wait for their mail; reports of further texts
  // are counted and dropped.
  std::size_t capacity = 100;
  // A text is mailed at most once within this span; its repeats wait and go
  // with the next mail as a count.
  std::chrono::milliseconds window = std::chrono::minutes(1);
  // Where failed deliveries and dropped reports are told.
  std::function<void(std::string_view)> log = platform::log::Print;
};

// Reports to ERRORS_EMAIL through `mailer`, from a sender thread of its own
// that the returned object stops and joins when destroyed. Without mail or a
// recipient, reports are ignored. `mailer` must outlive it.
platform::Result<std::unique_ptr<interfaces::Reporter>> Init(const interfaces::Mailer& mailer,
                                                             const interfaces::Env& env,
                                                             Options options = {});

}  // namespace services::reporter
