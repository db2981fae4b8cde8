/*
 * Starts programs for tests in two ways: Run feeds one its input, collects its output and waits
 * for its end, while Process leaves one running to be watched, signalled and stopped. Both have
 * prepare build the arguments and environment before fork, and the child goes straight to
 * execChild. An exit status can be collected only once, so Process keeps it in status_ and its
 * methods check that before they touch the process id.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// Everything the child needs, built before fork: after it only
// async-signal-safe calls are allowed, and the test may have threads.
struct Launch {
  // Owns the text that argv and envp point into, so it must not change once those are filled.
  // Moving a Launch keeps the pointers valid, as the vector's elements stay where they are.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  rlim_t openFiles = 0;
};

Launch prepare(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Launch launch;
  launch.cwd = options.cwd;
  launch.openFiles = options.openFiles;
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) {
    // An empty value removes an inherited variable, so a child cannot be given one that is set but
    // empty.
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  launch.storage = argv;
  for (const auto& [name, value] : env) launch.storage.push_back(name + "=" + value);
  // Runs after the last push_back, which could have moved the strings. With 2 arguments, entries 0
  // and 1 go to argv and the rest to envp.
  for (std::size_t i = 0; i < launch.storage.size(); ++i) {
    (i < argv.size() ? launch.argv : launch.envp).push_back(launch.storage[i].data());
  }
  launch.argv.push_back(nullptr);
  launch.envp.push_back(nullptr);
  return launch;
}

// execve does not search PATH, so argv[0] must be a path, and a relative one is resolved after the
// chdir. Status 127, which shells use for a command not found, reports a failure of each step.
[[noreturn]] void execChild(const Launch& launch) {
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(127);
  if (launch.openFiles != 0) {
    const rlimit limit{launch.openFiles, launch.openFiles};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
  }
  execve(launch.argv[0], launch.argv.data(), launch.envp.data());
  _exit(127);
}

// Gives the exit code, or -1 for a process that a signal ended. A wait interrupted by a signal is
// repeated.
int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const Launch launch = prepare(argv, options);
  const pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 stay open across exec, while the original pipe ends are closed by
    // O_CLOEXEC.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execChild(launch);
  }
  // The parent must close its copies of the child's ends: with a write end still open here, the
  // reads below would never see the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  [[maybe_unused]] const ssize_t written = write(in[1], options.input.data(), options.input.size());
  close(in[1]);
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Both pipes are polled together, since a child that fills one while the parent waits on the
  // other would block.
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // Also reaps a killed child, so no zombie remains.
  const int status = waitStatus(pid);
  result.status = killed ? -1 : status;
  return result;
}

// The child's stderr goes to a file and not a pipe, so it never blocks on a reader and Err can
// read the text at any time, even after the process has ended.
Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  const char* tmp = std::getenv("TEST_TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/process-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return;
  errPath_ = pattern;
  const Launch launch = prepare(argv, options);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fd, STDERR_FILENO);
    execChild(launch);
  }
  close(fd);
}

Process::~Process() {
  Stop();
  if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool Process::Running() const {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // Zero means that the child is still running. Otherwise this call has reaped it, and the status
  // is stored because a second waitpid could not get it.
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

void Process::Signal(int signal) const {
  // Once the process is reaped its id may belong to another one, so no signal is sent.
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still empty when the limit passed first.
  return status_;
}

bool Process::WaitForPort(int port, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Also ends when the process does, so a failed start does not use up the whole limit.
  while (std::chrono::steady_clock::now() < deadline && Running()) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Process::Err() const {
  std::ifstream in(errPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Process::Stop() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitStatus(pid_);
  }
  // Makes a further Stop, such as the destructor's, skip the kill and just read the file.
  pid_ = -1;
  return Err();
}

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a free port, and getsockname tells which. It is
  // released before returning, so the caller should use it soon.
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

}  // namespace testsupport
