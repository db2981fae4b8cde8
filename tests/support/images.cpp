/*
 * Makes test images by running a Python script in a child process and returning what it captured
 * as output.
 */
#include "tests/support/images.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process/process.h"

namespace testsupport {

std::string MakeImage(const std::string& kind, int width, int height) {
  const char* configured = std::getenv("TEST_PYTHON");
  // An empty TEST_PYTHON counts as unset.
  const std::string python = configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
  auto made = platform::process::Run({python, BLOG_SOURCE_DIR "/platform/imaging/testdata/images.py", kind,
                                      std::to_string(width), std::to_string(height)},
                                     {}, {});
  EXPECT_TRUE(made && made->status == 0) << kind << ": " << (made ? made->err : made.error().Text());
  // EXPECT_TRUE records the failure but does not return, so the outcome is checked again.
  return made && made->status == 0 ? std::move(made->out) : std::string();
}

}  // namespace testsupport
