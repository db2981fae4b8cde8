/*
 * Checks that the innermost of two nested hooks answers and that leaving its scope brings the
 * outer one back, with hooks that record each call as a letter in a shared string.
 */
#include "platform/base/blocking.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct Answers {
  std::string seen;
  bool answer = true;
};

bool outerHook(void* a) {
  auto& answers = *static_cast<Answers*>(a);
  answers.seen += "o";
  return answers.answer;
}

bool innerHook(void* a) {
  static_cast<Answers*>(a)->seen += "i";
  return false;
}

TEST(Blocking, TheInnermostHookAnswersEveryAnnouncementAndTheOuterOneComesBack) {
  Answers answers;
  EXPECT_TRUE(AboutToBlock());  // no hook: waiting is fine
  {
    BlockingHook outer(outerHook, &answers);
    {
      BlockingHook inner(innerHook, &answers);
      EXPECT_FALSE(AboutToBlock());
      EXPECT_FALSE(AboutToBlock());
    }
    EXPECT_TRUE(AboutToBlock());
    answers.answer = false;
    EXPECT_FALSE(AboutToBlock());
  }
  EXPECT_TRUE(AboutToBlock());
  // Two calls under the inner hook add "ii" and two under the outer one "oo"; the calls made
  // without a hook add nothing.
  EXPECT_EQ(answers.seen, "iioo");
}

}  // namespace
}  // namespace platform
