/*
 * Keeps one hook and its argument per thread. Each BlockingHook saves the pair it replaces and its
 * destructor puts that pair back, so nested hooks must end in reverse order, on the thread that
 * made them.
 */
#include "platform/base/blocking.h"

namespace platform {

namespace {

thread_local BlockingHook::Function tHook = nullptr;
thread_local void* tArgument = nullptr;

}  // namespace

const ErrorKind kBusy{"busy"};

Error ErrBusy() { return Error(kBusy, "busy: no thread is free to wait"); }

bool AboutToBlock() { return tHook == nullptr || tHook(tArgument); }

BlockingHook::BlockingHook(Function hook, void* argument)
    : previousHook_(tHook), previousArgument_(tArgument) {
  tHook = hook;
  tArgument = argument;
}

BlockingHook::~BlockingHook() {
  tHook = previousHook_;
  tArgument = previousArgument_;
}

}  // namespace platform
