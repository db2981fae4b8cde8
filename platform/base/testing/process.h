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
//
// Every program started here leads a process group of its own and is killed
// with SIGKILL, its group with it, when the test process ends: by Stop, by a
// guard at exit, and by the kernel when the test dies (PR_SET_PDEATHSIG,
// which counts from the thread that started it: start programs from the
// test's main thread, or from one that outlives them). So nothing a test
// started can outlive it or hold its output open.
struct ProcessOptions {
  std::string cwd{};                         // empty: the test's own
  std::map<std::string, std::string> env{};  // set (or, with an empty value, unset) in the child
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // RunProcess kills the child after this
  rlim_t openFiles = 0;  // not 0: the child's soft and hard limit on open descriptors
  std::string input{};   // RunProcess: the standard input, then its end (up to a pipe's buffer, 64 KiB)
  std::vector<std::pair<int, int>> fds{};  // {our descriptor, its number in the child}, kept open across exec
  bool readOut = false;     // Process: standard output into a pipe for ReadLine; else the test's own
  bool inheritErr = false;  // Process: standard error stays the test's own (Err() is then empty)
  std::string user{};       // not empty, and the test runs as root: the child runs as this user
};

struct ProcessResult {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program to its end, collecting both outputs.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program running beside the test; its standard error goes to a file, and
// so does its standard output unless readOut asks for it.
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
  pid_t Pid() const { return pid_; }
  void Signal(int signal) const;
  // Waits (bounded) for the process to end; its exit status, -1 when a
  // signal ended it, nothing when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Kills the process and its group, and returns its standard error so far.
  std::string Stop();
  std::string Err() const;
  // With readOut: the next line of standard output without its end; nothing
  // when no whole line came within `limit` or the output ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // With readOut: the port a server announces on its first line of output,
  // as "... port N ..." (a server told to take port 0 says which it got); 0
  // when the line does not come within `limit` or names no port.
  int ReadAnnouncedPort(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;                     // also its process group; not reaped before Stop
  mutable std::optional<int> status_;  // once it ended
  std::string errPath_;
  int out_ = -1;
  std::string pending_;  // output short of a line end
};

// A TCP port on 127.0.0.1 that is bound but not listening for as long as
// the object lives: connecting to it is refused, and nothing else can take it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connects once to 127.0.0.1:port and closes again: 0 when something
// accepted, else why not (ECONNREFUSED: nothing listens).
int ConnectLoopback(int port);

}  // namespace platform
