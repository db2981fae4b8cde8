/*
 * Receives stop signals as data on a descriptor, so the reaction runs as ordinary code on a
 * watcher thread and not in a signal handler. The watcher polls the signalfd together with an
 * eventfd that the destructor writes to, and hands the first signal to Wait through first_ under
 * the mutex.
 */
#include "platform/base/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = stopSet();
  // Blocking comes first: an unblocked signal would take its default action instead of waiting for
  // the signalfd, and the watcher inherits this mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFD_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  stopFD_ = ::eventfd(0, EFD_CLOEXEC);
  watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
  const std::uint64_t one = 1;
  // Makes the eventfd readable, which ends the poll in watch so that the join can return.
  [[maybe_unused]] auto n = ::write(stopFD_, &one, sizeof one);
  watcher_.join();
  ::close(signalFD_);
  ::close(stopFD_);
}

int StopSignals::Wait() {
  std::unique_lock lock(mutex_);
  // first_ keeps its value, so a signal that came before this call is returned at once.
  came_.wait(lock, [&] { return first_ != 0; });
  return first_;
}

void StopSignals::watch() {
  pollfd fds[2] = {{signalFD_, POLLIN, 0}, {stopFD_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signalFD_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int number = static_cast<int>(info.ssi_signo);
    std::lock_guard lock(mutex_);
    if (first_ == 0) {
      first_ = number;
      came_.notify_all();
      continue;
    }
    // Reached from the second signal on. For SIGINT, number 2, the exit status is 130; _exit runs
    // no destructors or exit handlers.
    const std::string line = std::string("second ") + ::strsignal(number) + ": stopping at once\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(128 + number);
  }
}

}  // namespace platform
