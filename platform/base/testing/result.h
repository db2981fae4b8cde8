#pragma once

// GoogleMock matchers for platform::Result, which show the error's kind and
// text on a failure instead of a byte dump:
//
//   EXPECT_THAT(pool->Exec(ctx, "SELECT 1"), IsOk());
//   EXPECT_THAT(parsed, FailsWith(kBadRequest));
//   EXPECT_THAT(parsed, FailsWith(kBadRequest, "form: too many fields"));

#include <gmock/gmock.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "platform/base/error.h"

namespace platform {

namespace detail {

// Whether `result` failed with `kind` (and `text`, when given), telling the
// listener what it was instead.
template <class R>
bool failsWith(const R& result, const ErrorKind& kind, const std::optional<std::string>& text,
               ::testing::MatchResultListener* listener) {
  if (result) {
    *listener << "succeeded";
    return false;
  }
  const ErrorKind* found = result.error().Kind();
  *listener << "failed with kind " << (found ? found->name : "none") << ": \"" << result.error().Text()
            << "\"";
  return result.error().Is(kind) && (!text || result.error().Text() == *text);
}

}  // namespace detail

MATCHER(IsOk, negation ? "fails" : "succeeds") {
  if (arg) return true;
  *result_listener << "failed with \"" << arg.error().Text() << "\"";
  return false;
}

// Kinds are told apart by address, so the matchers hold a pointer to one.
MATCHER_P(FailsWithKind, kind,
          std::string(negation ? "does not fail" : "fails") + " with kind " + kind->name) {
  return detail::failsWith(arg, *kind, std::nullopt, result_listener);
}

MATCHER_P2(FailsWithKindAndText, kind, text,
           std::string(negation ? "does not fail" : "fails") + " with kind " + kind->name + " and text \"" +
               std::string(text) + "\"") {
  return detail::failsWith(arg, *kind, std::string(text), result_listener);
}

inline auto FailsWith(const ErrorKind& kind) { return FailsWithKind(&kind); }
inline auto FailsWith(const ErrorKind& kind, std::string text) {
  return FailsWithKindAndText(&kind, std::move(text));
}

// A Result prints as its value's outcome, not as bytes.
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (result) {
    *out << "a success";
  } else {
    *out << "an error \"" << result.error().Text() << "\"";
  }
}

}  // namespace platform
