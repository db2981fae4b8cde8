#include "platform/base/blocking.h"

namespace platform {

namespace {

thread_local BlockingHook::Function tHook = nullptr;
thread_local void* tArgument = nullptr;

}  // namespace

void AboutToBlock() {
  if (tHook == nullptr) return;
  const BlockingHook::Function hook = tHook;
  tHook = nullptr;
  hook(tArgument);
}

BlockingHook::BlockingHook(Function hook, void* argument) : previousHook_(tHook), previousArgument_(tArgument) {
  tHook = hook;
  tArgument = argument;
}

BlockingHook::~BlockingHook() {
  tHook = previousHook_;
  tArgument = previousArgument_;
}

}  // namespace platform
