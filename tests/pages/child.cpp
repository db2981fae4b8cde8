/*
 * Starts programs, maps descriptors into them and waits for them with a limit. Run is the whole
 * path: Start spawns the child, Wait polls for its end, and the Child's destructor kills it if the
 * wait gave up. A positive pid_ means a process that is not yet reaped, so each path that reaps it
 * sets pid_ to -1.
 */
#include "tests/pages/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace pages {
namespace {

// Numbers that children get through Spec::fds should stay below this, or a mapping could overwrite
// a pipe end that has yet to be mapped.
constexpr int kFirstFreeFd = 10;

// Takes over fd and closes it even on failure. errno is saved first because close may change it.
Result<int> raise(int fd) {
  int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
  int saved = errno;
  close(fd);
  if (high < 0) return platform::Fail(std::string("fcntl: ") + std::strerror(saved));
  return high;
}

// Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

Result<Pipe> MakePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return platform::Fail(std::string("pipe: ") + std::strerror(errno));
  // Both ends are moved before either result is checked, so both originals are closed and only a
  // surviving copy needs cleaning up.
  auto read = raise(ends[0]);
  auto write = raise(ends[1]);
  if (!read || !write) {
    if (read) close(*read);
    if (write) close(*write);
    return platform::Fail(!read ? read.error() : write.error());
  }
  return Pipe{*read, *write};
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

Result<Child> Child::Start(const Spec& spec) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!spec.out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, spec.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!spec.err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, spec.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added, so a mapping onto 1 or 2 replaces a file opened above. The
  // duplicate lacks close-on-exec and stays open in the program.
  for (auto [ours, theirs] : spec.fds) posix_spawn_file_actions_adddup2(&actions, ours, theirs);

  std::vector<char*> argv;
  // The pointers lead into spec.argv, which must hold at least the program's name.
  for (const auto& arg : spec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // The error is the return value, not errno.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return platform::Fail("cannot start " + spec.argv[0] + ": " + std::strerror(rc));
  return Child(pid);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

// A limit of zero still checks once. After a timeout the child keeps running and pid_ stays, so
// the caller can wait again or kill it.
Result<int> Child::Wait(std::chrono::milliseconds limit) {
  constexpr auto kStep = std::chrono::milliseconds(10);
  for (auto waited = std::chrono::milliseconds(0); pid_ > 0; waited += kStep) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return statusOf(raw);
    }
    if (done < 0) return platform::Fail(std::string("waitpid: ") + std::strerror(errno));
    if (waited >= limit) break;
    std::this_thread::sleep_for(kStep);
  }
  return platform::Fail("the process did not end in time");
}

// SIGKILL cannot be caught, so the blocking wait ends. Clearing pid_ keeps a later call from
// hitting a reused number.
void Child::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int raw = 0;
  waitpid(pid_, &raw, 0);
  pid_ = -1;
}

Result<> Run(const Child::Spec& spec, std::chrono::milliseconds limit) {
  auto child = Child::Start(spec);
  if (!child) return platform::Fail(child.error());
  auto status = child->Wait(limit);
  if (!status) return platform::Fail(spec.argv[0] + ": " + status.error().Text());
  if (*status != 0) return platform::Fail(spec.argv[0] + " exited with status " + std::to_string(*status));
  return {};
}

}  // namespace pages
