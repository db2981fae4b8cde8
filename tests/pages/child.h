#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace pages {

using platform::Result;

// A pair of pipe ends, both close-on-exec and numbered above the standard
// descriptors, so mapping them onto fixed numbers in a child never collides.
struct Pipe {
  int read = -1;
  int write = -1;
};
Result<Pipe> MakePipe();
void CloseFd(int& fd);

// A child process that this test started; it is ended by its own id only.
class Child {
 public:
  struct Spec {
    std::vector<std::string> argv;
    std::filesystem::path out;             // standard output; empty keeps ours unless mapped below
    std::filesystem::path err;             // standard error; empty keeps ours
    std::vector<std::pair<int, int>> fds;  // {our descriptor, its number in the child}
  };

  static Result<Child> Start(const Spec& spec);

  Child() = default;
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }

  // The exit status (or 128 + signal), waiting at most `limit`.
  Result<int> Wait(std::chrono::milliseconds limit);
  // Ends a child still running and reaps it.
  void Kill();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Runs a program to its end with its output in files; fails unless it exits 0.
Result<> Run(const Child::Spec& spec, std::chrono::milliseconds limit);

}  // namespace pages
