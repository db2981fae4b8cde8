/*
 * Runs programs for tests, each in a process group of its own. RunProcess feeds a program its
 * input and gathers its output until both streams close or time runs out, while Process keeps one
 * going in the background to be signalled, waited for and read from. Both have prepare build a
 * Launch, fork through launched and finish the setup in execChild. The end of a child is first
 * only looked at, and KillAndReap later kills the group and collects the leader.
 */
#include "platform/base/testing/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/base/testing/temp_dir.h"

namespace platform {

namespace {

// Everything the child needs, built before fork: after it only
// async-signal-safe calls are allowed, and the test may have threads.
struct Launch {
  std::string path;
  // Owns the text argv and envp point into, arguments first, then NAME=value entries. It must not
  // grow once those pointers are taken, since moving a short string moves its characters.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  // 0 keeps the inherited limit.
  rlim_t openFiles = 0;
  std::vector<std::pair<int, int>> fds;  // {ours, its number in the child}
  std::vector<int> raised;               // filled in the child
  pid_t parent = 0;
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The process groups of the programs started here that have not been reaped,
// killed when the test process exits without stopping them.
class Started {
 public:
  // Never deleted, so that the handler at exit still finds it whatever the order in which statics
  // are destroyed.
  static Started& Get() {
    static Started* started = [] {
      auto* made = new Started();
      std::atexit([] { Get().KillAll(); });
      return made;
    }();
    return *started;
  }
  void Add(pid_t group) {
    std::lock_guard lock(mutex_);
    groups_.insert(group);
  }
  // Kills the group, then reaps its leader; the leader's exit status.
  int KillAndReap(pid_t group);
  void KillAll() {
    std::lock_guard lock(mutex_);
    for (const pid_t group : groups_) ::kill(-group, SIGKILL);
  }

 private:
  std::mutex mutex_;
  std::set<pid_t> groups_;
};

// The exit status, or -1 when a signal ended the process or it could not be waited for.
int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The leader is reaped only after its group was killed: until then its
// number cannot be reused, so the kill reaches no stranger.
int Started::KillAndReap(pid_t group) {
  ::kill(-group, SIGKILL);
  const int status = waitStatus(group);
  std::lock_guard lock(mutex_);
  groups_.erase(group);
  return status;
}

// Searches the PATH the child will get, not the test's own, because execve does no search itself.
// An empty entry means the current folder: with ":/bin", ls is tried as ./ls and then /bin/ls.
std::string lookUp(const std::string& name, const std::map<std::string, std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  const auto path = env.find("PATH");
  std::string_view rest = path != env.end() ? std::string_view(path->second) : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = std::min(rest.find(':'), rest.size());
    const std::string folder(rest.substr(0, colon));
    // The last entry has no colon after it, so the step is clamped to what is left.
    rest.remove_prefix(std::min(colon + 1, rest.size()));
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

Launch prepare(const std::vector<std::string>& argv, const ProcessOptions& options,
               std::vector<std::pair<int, int>> fds) {
  Launch launch;
  launch.cwd = options.cwd;
  launch.openFiles = options.openFiles;
  std::map<std::string, std::string> env;
  // Starts from the test's own environment. Entries in options.env then replace variables, and an
  // empty value removes one.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  // Looked up after the overrides, so that a changed PATH counts. An empty argv throws here,
  // before any fork.
  launch.path = lookUp(argv.at(0), env);
  launch.storage = argv;
  for (const auto& [name, value] : env) launch.storage.push_back(name + "=" + value);
  for (std::size_t i = 0; i < launch.storage.size(); ++i) {
    (i < argv.size() ? launch.argv : launch.envp).push_back(launch.storage[i].data());
  }
  launch.argv.push_back(nullptr);
  launch.envp.push_back(nullptr);
  // The caller's descriptors come last and are placed in order, so one aimed at standard output
  // replaces the pipe given for it.
  fds.insert(fds.end(), options.fds.begin(), options.fds.end());
  launch.fds = std::move(fds);
  // Sized now because the child may not allocate.
  launch.raised.resize(launch.fds.size());
  launch.parent = ::getpid();
  // Only root can change user; otherwise the program runs as the current one. The lookup is done
  // here because getpwnam is not async-signal-safe.
  if (!options.user.empty() && ::geteuid() == 0) {
    if (const passwd* user = ::getpwnam(options.user.c_str())) {
      launch.switchUser = true;
      launch.uid = user->pw_uid;
      launch.gid = user->pw_gid;
    }
  }
  return launch;
}

[[noreturn]] void execChild(Launch& launch) {
  // Every descriptor first moves above all the numbers it goes to, so that
  // placing one never overwrites another still to be placed.
  int above = STDERR_FILENO + 1;
  // For {3, 4} and {4, 3} this gives 5, so both are copied to 5 or higher before 3 and 4 are
  // overwritten.
  for (const auto& [ours, theirs] : launch.fds) above = std::max(above, theirs + 1);
  for (std::size_t i = 0; i < launch.fds.size(); ++i) {
    launch.raised[i] = fcntl(launch.fds[i].first, F_DUPFD_CLOEXEC, above);
    if (launch.raised[i] < 0) _exit(127);
  }
  // The copies dup2 makes lack the close-on-exec flag and stay open in the program, while the
  // raised ones close at execve.
  for (std::size_t i = 0; i < launch.fds.size(); ++i) {
    if (dup2(launch.raised[i], launch.fds[i].second) < 0) _exit(127);
  }
  if (setpgid(0, 0) != 0) _exit(127);
  // The user changes last, since without root the groups could no longer be set.
  if (launch.switchUser &&
      (setgroups(1, &launch.gid) != 0 || setgid(launch.gid) != 0 || setuid(launch.uid) != 0)) {
    _exit(127);
  }
  // After the change of user, which clears it; and the parent may have
  // died before it was set.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != launch.parent) _exit(127);
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(127);
  // Lowered only after the descriptors are placed, because fcntl and dup2 refuse numbers at or
  // above the limit.
  if (launch.openFiles != 0) {
    const rlimit limit{launch.openFiles, launch.openFiles};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
  }
  // Returns only on failure, and 127 is also what shells report for a command not found.
  execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
  _exit(127);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Whether the process has ended, without reaping it; its exit status then,
// -1 when a signal ended it.
std::optional<int> ended(pid_t pid, int options) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options) != 0) {
    if (errno != EINTR) return -1;
  }
  // With WNOHANG, waitid succeeds for a child still running and leaves si_pid at the zero set
  // above.
  if (info.si_pid == 0) return std::nullopt;
  return info.si_code == CLD_EXITED ? info.si_status : -1;
}

// Starts the prepared child, registered for the guard at exit; -1 when fork failed.
pid_t launched(Launch& launch) {
  const pid_t pid = fork();
  if (pid == 0) execChild(launch);
  if (pid > 0) {
    // The parent sets the group too, so that a kill right after fork finds it.
    setpgid(pid, pid);
    Started::Get().Add(pid);
  }
  return pid;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of programs that other threads start, where an open write
  // end would hold back the end of the output.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  Launch launch =
      prepare(argv, options, {{in[0], STDIN_FILENO}, {out[1], STDOUT_FILENO}, {err[1], STDERR_FILENO}});
  const pid_t pid = launched(launch);
  // The parent must drop its copies of the child's ends, or the reads below would never see the
  // end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  [[maybe_unused]] const ssize_t written = write(in[1], options.input.data(), options.input.size());
  close(in[1]);
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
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
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (pid < 0) return result;
  // What the program left running in its group goes with it.
  const std::optional<int> status = killed ? std::nullopt : ended(pid, 0);
  Started::Get().KillAndReap(pid);
  // -1 stands for a program stopped at its deadline as well as for one ended by a signal.
  result.status = status.value_or(-1);
  return result;
}

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::vector<std::pair<int, int>> fds;
  int err = -1;
  // Standard error goes to a file, not a pipe, so the program cannot block on a full pipe and Err
  // can read it at any time. Standard output joins it unless readOut asks for a pipe.
  if (!options.inheritErr) {
    std::string pattern = (TempRoot() / "process-XXXXXX").string();
    err = mkostemp(pattern.data(), O_CLOEXEC);
    if (err < 0) return;
    // mkostemp has put the real name into the pattern.
    errPath_ = pattern;
    fds.emplace_back(err, STDERR_FILENO);
  }
  int out[2] = {-1, -1};
  if (options.readOut) {
    if (pipe2(out, O_CLOEXEC) != 0) {
      if (err >= 0) close(err);
      return;
    }
    out_ = out[0];
    fds.emplace_back(out[1], STDOUT_FILENO);
  } else if (err >= 0) {
    fds.emplace_back(err, STDOUT_FILENO);
  }
  Launch launch = prepare(argv, options, std::move(fds));
  pid_ = launched(launch);
  if (err >= 0) close(err);
  if (out[1] >= 0) close(out[1]);
}

Process::~Process() {
  Stop();
  if (out_ >= 0) close(out_);
  if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool Process::Running() const {
  // A status once seen is kept, and the system is not asked again.
  if (pid_ <= 0 || status_) return false;
  status_ = ended(pid_, WNOHANG);
  return !status_;
}

void Process::Signal(int signal) const {
  // Reaches the program alone, not its group. Should it end right after the check, its number is
  // still its own, as it has not been reaped.
  if (Running()) kill(pid_, signal);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Running comes first in the condition, so even a limit of zero refreshes status_ once.
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool Process::WaitForPort(int port, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Gives up early when the program ends, since it can no longer open the port.
  while (std::chrono::steady_clock::now() < deadline && Running()) {
    if (ConnectLoopback(port) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Process::Err() const { return errPath_.empty() ? std::string() : ReadFile(errPath_); }

std::string Process::Stop() {
  if (pid_ > 0) {
    const int status = Started::Get().KillAndReap(pid_);
    // A status seen before the kill stays. Clearing pid_ below makes a second Stop, such as the
    // destructor's, only read the errors again.
    if (!status_) status_ = status;
  }
  pid_ = -1;
  return Err();
}

std::optional<std::string> Process::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Lines already buffered are served first, even after the pipe has closed. If "a\nb" was read,
    // this call returns "a" and "b" waits for the rest of its line.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (out_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // At the end of the output an unfinished last line stays in pending_ and is not returned.
    if (n <= 0) {
      close(out_);
      out_ = -1;
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

int Process::ReadAnnouncedPort(std::chrono::milliseconds limit) {
  const std::optional<std::string> line = ReadLine(limit);
  constexpr std::string_view kPort = " port ";
  const auto at = line ? line->find(kPort) : std::string::npos;
  // 0 means no line came in time or it named no port. "listening on port 8080" gives 8080.
  if (at == std::string::npos) return 0;
  return std::atoi(line->c_str() + at + kPort.size());
}

// Binds to port 0, for which the system picks a free port, and never listens. Connections to it
// are refused, and the open socket keeps the number taken.
ClosedPort::ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
}

int ConnectLoopback(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  const sockaddr_in address = loopback(port);
  // errno is saved before close, which may change it.
  const int failed = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  close(s);
  return failed;
}

}  // namespace platform
