/*
 * Decides at each tick whether to trim, and runs the ticks on a background thread until
 * destruction. Tick uses its fields without a lock, so it must not run on two threads at once; the
 * mutex guards only the stop flag.
 */
#include <algorithm>

#include "platform/base/heap.h"
#include "platform/base/thread.h"

namespace platform::heap {

Trimmer::~Trimmer() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that the loop cannot miss it between its check and its wait.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool Trimmer::Tick() {
  const std::uint64_t requests = requests_.Value();
  const bool quiet = requests == seen_;
  seen_ = requests;
  const std::size_t free = config_.freeBytes();
  lowestFree_ = std::min(lowestFree_, free);
  // Quiet alone is not enough, or an idle process would trim at every tick.
  const bool burstOver = quiet && requests != trimmedAt_;
  // The subtraction cannot wrap: the lowest was just brought down to at most `free`.
  if (!burstOver && free - lowestFree_ <= config_.burstFree) return false;
  config_.trim();
  trimmedAt_ = requests;
  // Trimmed pages stay free in the arenas' books: what counts is what is freed after.
  lowestFree_ = config_.freeBytes();
  return true;
}

Result<> Trimmer::Start() {
  auto thread = StartThread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, config_.tick, [&] { return stopping_; })) {
      // Lets the destructor set the flag during a long trim. The wait checks the flag before
      // sleeping, so a notification sent meanwhile is not lost.
      lock.unlock();
      Tick();
      lock.lock();
    }
  });
  if (!thread) return Fail(std::move(thread.error()));
  thread_ = std::move(*thread);
  return {};
}

}  // namespace platform::heap
