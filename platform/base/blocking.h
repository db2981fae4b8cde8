#pragma once

namespace platform {

// Code about to wait for long (on the network, on a lock held elsewhere, on a
// slow hash) calls AboutToBlock first, so that a thread serving many clients
// can pass them on to another thread before it stops. Without a hook on the
// calling thread it does nothing.
void AboutToBlock();

// Installs `hook` on this thread while the object lives. The hook runs at the
// first AboutToBlock and not again.
class BlockingHook {
 public:
  using Function = void (*)(void* argument);

  BlockingHook(Function hook, void* argument);
  ~BlockingHook();
  BlockingHook(const BlockingHook&) = delete;
  BlockingHook& operator=(const BlockingHook&) = delete;

 private:
  Function previousHook_;
  void* previousArgument_;
};

}  // namespace platform
