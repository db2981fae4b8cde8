#pragma once

#include <functional>
#include <thread>

#include "platform/base/error.h"

namespace platform {

// A new thread running `work`, or why the system could not make one.
Result<std::thread> StartThread(std::function<void()> work);

}  // namespace platform
