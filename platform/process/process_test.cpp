// Real programs of the base system, started and ended by the test itself.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/blocking.h"

namespace platform::process {
namespace {

using namespace std::chrono_literals;

// `name` becomes the end of the GoogleTest name, so it must be unique in the suite and use nothing
// but letters, digits and underscores.
struct Case {
  const char* name;
  std::vector<std::string> argv;
  std::string input;
  Output want;
};

class ProcessTest : public testing::TestWithParam<Case> {};

TEST_P(ProcessTest, GivesStatusAndOutput) {
  const Case& c = GetParam();
  // This one variable is the whole environment, which is why `env` must print exactly one line. No
  // PATH is passed either, so the shell finds `ls` through its own default path.
  auto output = process::Run(c.argv, c.input, {.environment = {"ONLY=this"}});
  ASSERT_TRUE(output) << output.error().Text();
  EXPECT_EQ(output->status, c.want.status);
  EXPECT_EQ(output->out, c.want.out);
  EXPECT_EQ(output->err, c.want.err);
}

// Larger than a socket's buffer, so the input is written while output is read.
const std::string kLarge(3 << 20, 'x');

// `/bin/true` exits without reading its 3 MiB of input, and that must still count as success with
// status 0. SIGTERM is signal 15, hence 128 + 15 = 143. The descriptor case counts 4 because `ls`
// holds 0, 1 and 2 plus the one it opens to read the directory; a descriptor leaked by the test
// process would raise the count.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProcessTest,
    testing::Values(
        Case{"input_comes_back", {"/bin/cat"}, "строка\n", {0, "строка\n", ""}},
        Case{"large_input_comes_back", {"/bin/cat"}, kLarge, {0, kLarge, ""}},
        Case{"no_input", {"/bin/cat"}, "", {0, "", ""}},
        Case{"exit_status_and_error_output",
             {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
             "",
             {3, "out\n", "err\n"}},
        Case{"input_left_unread", {"/bin/true"}, kLarge, {0, "", ""}},
        Case{"killed_by_a_signal", {"/bin/sh", "-c", "kill -TERM $$"}, "", {128 + 15, "", ""}},
        Case{"only_the_given_environment", {"/usr/bin/env"}, "", {0, "ONLY=this\n", ""}},
        Case{"no_descriptor_of_ours", {"/bin/sh", "-c", "ls /proc/self/fd | wc -l"}, "", {0, "4\n", ""}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ProcessFailureTest, RefusalsAndLimits) {
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    Options options;
    std::string error;
  };
  // Each program would break its limit by a wide margin: 30 s of sleep against 300 ms, and 5000
  // echoed bytes against 4096. The error texts are compared whole, so rewording a message in Run
  // means changing it here too.
  const std::vector<Row> rows = {
      {"relative path", {"cat"}, "", {}, "process: the program needs an absolute path"},
      {"missing program",
       {"/nonexistent/program"},
       "",
       {},
       "cannot start /nonexistent/program: No such file or directory"},
      {"too slow", {"/bin/sleep", "30"}, "", {.timeout = 300ms}, "/bin/sleep did not finish within 300 ms"},
      {"too much output",
       {"/bin/cat"},
       std::string(5000, 'y'),
       {.maxOutput = 4096},
       "/bin/cat wrote more than 4096 bytes"},
  };
  for (const Row& row : rows) {
    auto output = process::Run(row.argv, row.input, row.options);
    ASSERT_FALSE(output) << row.name;
    EXPECT_EQ(output.error().Text(), row.error) << row.name;
  }
}

TEST(ProcessFailureTest, ARefusedWaitStartsNothing) {
  // The hook answers false to the request to block. The command itself would succeed with status
  // 0, so kBusy can come from nothing but this refusal.
  BlockingHook refuse([](void*) { return false; }, nullptr);
  auto output = process::Run({"/bin/sh", "-c", "exit 0"}, "", {});
  ASSERT_FALSE(output);
  EXPECT_TRUE(output.error().Is(kBusy));
}

TEST(ProcessFailureTest, ACancelledContextStartsNothingAndEndsWhatRuns) {
  const ContextPtr gone = Context::New();
  // Cancelled before Run is called, so the failure cannot depend on how fast the program ends.
  gone->Cancel();
  auto refused = process::Run({"/bin/sh", "-c", "exit 0"}, "", {.context = gone});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kCanceled));

  // Without the cancellation the program would outlive its timeout, with another error.
  const ContextPtr ctx = Context::New();
  // Run blocks the test's own thread, so the cancellation has to come from another one. The lambda
  // copies `ctx` and so holds a reference of its own.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx->Cancel();
  });
  auto killed = process::Run({"/bin/sleep", "60"}, "", {.timeout = 30s, .context = ctx});
  // Join before the assertion: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().Text(), "context canceled");
}

}  // namespace
}  // namespace platform::process
