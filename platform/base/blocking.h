#pragma once

#include "platform/base/error.h"

namespace platform {

// Code about to wait for long (on the network, on a lock held elsewhere, on a
// slow hash) calls AboutToBlock first, so that a thread serving many clients
// can pass them on to another thread before it stops. When it returns false
// the thread must not wait here: the caller fails at once with ErrBusy()
// instead. Without a hook on the calling thread it returns true.
[[nodiscard]] bool AboutToBlock();

// A wait refused by AboutToBlock. Recognise it with Is(kBusy).
extern const ErrorKind kBusy;
Error ErrBusy();  // "busy: no thread is free to wait"

// Installs `hook` on this thread while the object lives; it answers every
// AboutToBlock on this thread meanwhile, and the hook installed before comes
// back afterwards.
class BlockingHook {
 public:
  using Function = bool (*)(void* argument);

  BlockingHook(Function hook, void* argument);
  ~BlockingHook();
  BlockingHook(const BlockingHook&) = delete;
  BlockingHook& operator=(const BlockingHook&) = delete;

 private:
  Function previousHook_;
  void* previousArgument_;
};

}  // namespace platform
