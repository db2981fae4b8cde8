#pragma once

// Programs under test, run as real processes.
//
//   auto run = testsupport::Run({app, "-config", path}, {.cwd = dir});
//   EXPECT_EQ(run.status, 1);  EXPECT_THAT(run.err, HasSubstr("..."));
//
//   testsupport::Process server({app, "-config", path}, {.cwd = dir});
//   ASSERT_TRUE(server.WaitForPort(port));    // then talk to it; killed on destruction

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessOptions {
  std::string cwd{};                         // empty: the test's own
  std::map<std::string, std::string> env{};  // set (or, with an empty value, unset) in the child
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // Run kills the child after this
  rlim_t openFiles = 0;  // not 0: the child's soft and hard limit on open descriptors
  std::string input{};   // Run: the child's standard input, then its end (up to a pipe's buffer, 64 KiB)
};

struct RunResult {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program to its end, collecting both outputs.
RunResult Run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program running beside the test; its standard error goes to a file.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits (bounded) until something accepts TCP connections on 127.0.0.1:port,
  // or the process ends.
  bool WaitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  bool Running() const;
  void Signal(int signal) const;
  // Waits (bounded) for the process to end; its exit status, -1 when a
  // signal ended it, nothing when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Kills the process and returns its standard error so far.
  std::string Stop();
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  mutable std::optional<int> status_;  // once it ended
  std::string errPath_;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();

}  // namespace testsupport
