#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

// Running a helper program to its end: its input from a text, its output
// into texts, within a time limit.
namespace platform::process {

struct Options {
  std::chrono::milliseconds timeout{10000};  // from the start; then the program is killed
  std::size_t maxOutput = 16 << 20;          // bytes of standard output and error together
  std::vector<std::string> environment{};    // "NAME=value"; nothing else is inherited
  ContextPtr context{};                      // when cancelled, the program is killed; null: never
};

struct Output {
  int status = 0;  // the exit status, or 128 + the signal that ended the program
  std::string out;
  std::string err;
};

// Runs the program at the absolute path argv[0] with `input` on its
// standard input and no other descriptor of ours. Waiting for it is a block
// (AboutToBlock: refused, ErrBusy). A program that cannot start, outlives
// the timeout or writes more than maxOutput fails and is killed; any exit
// status comes back as output. A cancelled context fails with ErrCanceled,
// before the start or by killing the program.
Result<Output> Run(const std::vector<std::string>& argv, std::string_view input, const Options& options);

}  // namespace platform::process
