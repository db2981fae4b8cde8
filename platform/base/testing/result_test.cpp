/*
 * Checks the Result matchers two ways: that they accept and reject the right outcomes, and that
 * their description and explanation come out as readable text.
 */
#include "platform/base/testing/result.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using platform::FailsWith;
using platform::IsOk;
using ::testing::Not;

// FailsWith keeps the address of its kind, so these must be distinct objects that outlive the
// matchers.
const ErrorKind kOne{"one"};
const ErrorKind kOther{"other"};

TEST(ResultMatchers, TellSuccessKindAndText) {
  const Result<int> ok = 1;
  const Result<int> failed = std::unexpected(Error(kOne, "went wrong"));
  const Result<> plain = Fail("no kind");
  EXPECT_THAT(ok, IsOk());
  EXPECT_THAT(failed, Not(IsOk()));
  EXPECT_THAT(failed, FailsWith(kOne));
  EXPECT_THAT(failed, FailsWith(kOne, "went wrong"));
  EXPECT_THAT(failed, Not(FailsWith(kOne, "something else")));
  EXPECT_THAT(failed, Not(FailsWith(kOther)));
  EXPECT_THAT(ok, Not(FailsWith(kOne)));
  // Failing is not enough: an error made without a kind must not match kOne.
  EXPECT_THAT(plain, Not(FailsWith(kOne)));
}

TEST(ResultMatchers, ExplainAFailureByItsKindAndText) {
  const Result<int> failed = std::unexpected(Error(kOne, "went wrong"));
  EXPECT_EQ(::testing::DescribeMatcher<Result<int>>(FailsWith(kOther)), "fails with kind other");
  ::testing::StringMatchResultListener listener;
  // The explanation names the kind found, kOne, not the kOther asked for.
  EXPECT_FALSE(::testing::ExplainMatchResult(FailsWith(kOther), failed, &listener));
  EXPECT_EQ(listener.str(), "failed with kind one: \"went wrong\"");
}

}  // namespace
}  // namespace platform
