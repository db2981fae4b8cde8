/*
 * Turns the exception std::thread throws when no thread can be made into an error result.
 */
#include "platform/base/thread.h"

#include <system_error>

namespace platform {

Result<std::thread> StartThread(std::function<void()> work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error& e) {
    return Fail(std::string("cannot start a thread: ") + e.what());
  }
}

}  // namespace platform
