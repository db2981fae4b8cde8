#include "platform/base/blocking.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Blocking, AHookRunsAtTheFirstAnnouncementOnlyAndTheOuterOneComesBack) {
  std::string seen;
  const auto mark = [](void* s) { *static_cast<std::string*>(s) += "o"; };
  const auto markInner = [](void* s) { *static_cast<std::string*>(s) += "i"; };
  AboutToBlock();  // no hook: nothing happens
  {
    BlockingHook outer(mark, &seen);
    {
      BlockingHook inner(markInner, &seen);
      AboutToBlock();
      AboutToBlock();
    }
    AboutToBlock();
    AboutToBlock();
  }
  AboutToBlock();
  EXPECT_EQ(seen, "io");
}

}  // namespace
}  // namespace platform
