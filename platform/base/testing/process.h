#pragma once

// Test support: programs under test, run as real processes.
//
//   auto run = platform::RunProcess({app, "-config", path}, {.cwd = dir});
//   EXPECT_EQ(run.status, 1);  EXPECT_THAT(run.err, HasSubstr("..."));
//
//   platform::Process server({app, "-config", path}, {.cwd = dir});
//   ASSERT_TRUE(server.WaitForPort(port));    // then talk to it; killed on destruction

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// argv[0] is a path, or a name looked up in PATH as a shell does.
struct ProcessOptions {
  std::string cwd{};                         // empty: the test's own
  std::map<std::string, std::string> env{};  // set (or, with an empty value, unset) in the child
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // RunProcess kills the child after this
  rlim_t openFiles = 0;  // not 0: the child's soft and hard limit on open descriptors
  std::string input{};   // RunProcess: the standard input, then its end (up to a pipe's buffer, 64 KiB)
  std::vector<std::pair<int, int>> fds{};  // {our descriptor, its number in the child}, kept open across exec
  bool readOut = false;     // Process: standard output into a pipe for ReadLine; else the test's own
  bool inheritErr = false;  // Process: standard error stays the test's own (Err() is then empty)
};

struct ProcessResult {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program to its end, collecting both outputs.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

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
  // With readOut: the next line of standard output without its end; nothing
  // when no whole line came within `limit` or the output ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  mutable std::optional<int> status_;  // once it ended
  std::string errPath_;
  int out_ = -1;
  std::string pending_;  // output short of a line end
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();

// Connects once to 127.0.0.1:port and closes again: 0 when something
// accepted, else why not (ECONNREFUSED: nothing listens).
int ConnectLoopback(int port);

}  // namespace platform
