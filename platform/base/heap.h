#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/counter.h"
#include "platform/base/error.h"

// The C library's heap: what it keeps of memory freed, and giving that back.
namespace platform::heap {

// The bytes the allocator holds free in its arenas, which it keeps for later
// allocations instead of giving them back to the system.
std::size_t FreeBytes();
// Gives the free pages of every arena back to the system (malloc_trim(0)).
void Trim();

// Gives freed memory back after a burst: at every tick it trims when no
// request came during the tick but some came since the last trim (a burst
// of requests is over), or when the free bytes grew by more than `burstFree`
// above the lowest they were since the last trim (much was freed, requests
// going on or not). Otherwise it does nothing.
class Trimmer {
 public:
  struct Config {
    std::chrono::milliseconds tick{1000};
    std::size_t burstFree = std::size_t{64} << 20;
    std::function<std::size_t()> freeBytes = FreeBytes;
    std::function<void()> trim = Trim;
  };

  explicit Trimmer(Config config) : config_(std::move(config)) {}
  ~Trimmer();
  Trimmer(const Trimmer&) = delete;
  Trimmer& operator=(const Trimmer&) = delete;

  // Counts a request; any thread.
  void Note() { requests_.Add(); }
  // One tick: trims when the rule above says so; true when it trimmed.
  bool Tick();
  // Runs Tick on a thread of its own, once every tick, until destruction.
  Result<> Start();

 private:
  const Config config_;
  Counter requests_;
  // Tick's alone.
  std::uint64_t seen_ = 0;             // requests counted at the last tick
  std::uint64_t trimmedAt_ = 0;        // requests counted at the last trim
  std::size_t lowestFree_ = SIZE_MAX;  // since the last trim

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::heap
