/*
 * Runs one program to its end, feeding its input and collecting both outputs under limits on time,
 * size and cancellation. The streams are set up first, the program is spawned on them, and the
 * parent drops its copies of the child's ends. One poll loop then moves all the bytes, until the
 * program has ended and both outputs are closed. Every early return from that loop kills and reaps
 * the program first, while descriptors close by scope.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/base/blocking.h"

namespace platform::process {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // Leaves -1 behind, so the descriptor has one owner and is closed once.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swaps, so the descriptor held before is closed when the other object is destroyed.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  // Can be called again without effect. The -1 it leaves also tells poll to skip the entry.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Our end stays in this process; theirs becomes a standard stream of the program and is closed
// here after the spawn.
struct Channel {
  Fd ours;
  Fd theirs;
};

// Takes the code as an argument because cleanup calls may overwrite errno before the message is
// made.
Error systemError(std::string_view what, int code) {
  return Error(std::string(what) + ": " + std::strerror(code));
}

// Standard input is a socket rather than a pipe, so that writing to a
// program that stopped reading fails with EPIPE instead of raising SIGPIPE.
Result<Channel> inputChannel() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return Fail(systemError("socketpair", errno));
  return Channel{Fd(ends[0]), Fd(ends[1])};
}

Result<Channel> outputChannel() {
  int ends[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile. The copies dup2 makes
  // in the child do not carry the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(systemError("pipe", errno));
  return Channel{Fd(ends[0]), Fd(ends[1])};
}

// An exit status of 3 stays 3; death by SIGKILL, signal 9, gives 137, as shells report it.
int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// The pointer arrays borrow from argv and environment and end in null, as exec requires. The
// program gets exactly the given environment, nothing inherited.
Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    const Channel& in, const Channel& out, const Channel& err) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order added: the copies to 0, 1 and 2 must come before everything from
  // 3 up is closed.
  posix_spawn_file_actions_adddup2(&actions, in.theirs.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.theirs.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.theirs.Get(), STDERR_FILENO);
  // Descriptors a library opened without close-on-exec stay ours as well.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno.
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return Fail(systemError("cannot start " + argv[0], failed));
  return pid;
}

// Must run before any other wait for this pid. Waiting after the kill leaves no zombie behind.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// A non-zero exit status is no failure: it comes back in the Output with whatever the program
// wrote.
Result<Output> Run(const std::vector<std::string>& argv, std::string_view input, const Options& options) {
  if (argv.empty() || !argv[0].starts_with('/')) return Fail("process: the program needs an absolute path");
  const ContextPtr& context = options.context;
  if (context && context->Done()) return Fail(ErrCanceled());
  if (!AboutToBlock()) return Fail(ErrBusy());
  // Readable once the context is cancelled, so the end is awaited with the
  // output. The background context is never cancelled: its lock is skipped.
  Fd canceled;
  // Declared after the descriptor, so it is destroyed before the descriptor its callback writes to
  // is closed.
  Context::Registration watch;
  if (context && context != Context::Background()) {
    canceled = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (canceled.Get() < 0) return Fail(systemError("eventfd", errno));
    watch = Context::OnCancel(context, [fd = canceled.Get()] {
      // An eventfd takes an 8-byte integer. Nobody reads it back, so the descriptor stays
      // readable.
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });
  }
  auto in = inputChannel();
  if (!in) return Fail(in.error());
  auto out = outputChannel();
  if (!out) return Fail(out.error());
  auto err = outputChannel();
  if (!err) return Fail(err.error());
  auto pid = spawn(argv, options.environment, *in, *out, *err);
  if (!pid) return Fail(pid.error());
  // While this process held a write end, the outputs would never reach their end.
  in->theirs.Close();
  out->theirs.Close();
  err->theirs.Close();
  // With nothing to send, the program sees the end of its input at once.
  if (input.empty()) in->ours.Close();

  // Becomes readable when the program ends, so the end is awaited with the output.
  // Through syscall(): the C library's own header lacks C linkage for C++.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  if (exited.Get() < 0) {
    // Saved first, since killing and reaping may change errno.
    const int code = errno;
    killAndReap(*pid);
    return Fail(systemError("pidfd_open", code));
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  Output result;
  std::string* sinks[] = {&result.out, &result.err};
  Fd* sources[] = {&out->ours, &err->ours};
  std::size_t written = 0;
  bool ended = false;
  // Both conditions matter: a program may end with output still in the pipes, or close its outputs
  // and run on. A descendant that keeps an output open also keeps the loop going, up to the
  // deadline.
  while (!ended || sources[0]->Get() >= 0 || sources[1]->Get() >= 0) {
    // Entries: the two outputs, the input, the end of the program, the
    // cancellation; -1 when not watched.
    std::array<pollfd, 5> watched{};
    for (int i = 0; i < 2; ++i) watched[i] = {sources[i]->Get(), POLLIN, 0};
    watched[2] = {in->ours.Get(), POLLOUT, 0};
    // The descriptor of an ended program stays readable, so watching it further would make every
    // poll return at once.
    watched[3] = {ended ? -1 : exited.Get(), POLLIN, 0};
    watched[4] = {canceled.Get(), POLLIN, 0};
    // Rounds down to whole milliseconds, so less than one left counts as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      killAndReap(*pid);
      return Fail(argv[0] + " did not finish within " + std::to_string(options.timeout.count()) + " ms");
    }
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      const int code = errno;
      killAndReap(*pid);
      return Fail(systemError("poll", code));
    }
    // After an interruption or a timeout the deadline is checked again at the top.
    if (ready <= 0) continue;
    if (watched[4].revents != 0) {
      killAndReap(*pid);
      return Fail(ErrCanceled());
    }
    if (watched[2].revents != 0) {
      // Sends only what fits now. A blocking send could deadlock with a program that is itself
      // waiting for its output to be read.
      const ssize_t n =
          ::send(in->ours.Get(), input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A program may stop reading early; what it wrote still counts.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) in->ours.Close();
    }
    // Any event leads to a read, a hang-up too, because bytes may still be waiting behind it.
    for (int i = 0; i < 2; ++i) {
      if (watched[i].revents == 0) continue;
      std::array<char, 65536> chunk;
      const ssize_t n = ::read(sources[i]->Get(), chunk.data(), chunk.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero means that every write end is closed; an error ends the stream in the same way.
      if (n <= 0) {
        sources[i]->Close();
        continue;
      }
      sinks[i]->append(chunk.data(), static_cast<std::size_t>(n));
      // The limit covers both outputs together, and reaching it exactly is allowed: with 10, 6 + 4
      // bytes pass and 6 + 5 fail.
      if (result.out.size() + result.err.size() > options.maxOutput) {
        killAndReap(*pid);
        return Fail(argv[0] + " wrote more than " + std::to_string(options.maxOutput) + " bytes");
      }
    }
    ended = ended || watched[3].revents != 0;
  }
  int raw = 0;
  // The program has already ended here, so this only collects its status.
  while (::waitpid(*pid, &raw, 0) < 0) {
    if (errno != EINTR) return Fail(systemError("waitpid", errno));
  }
  result.status = statusOf(raw);
  return result;
}

}  // namespace platform::process
