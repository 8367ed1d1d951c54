#include "base/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vexa::base {
namespace {

using namespace std::chrono_literals;

// Standard input reaches the child and its output comes back whole, even beyond pipe buffer sizes.
TEST(ChildProcessTest, EchoesStandardInput) {
  std::string input;
  for (int line = 0; input.size() < 1024 * 1024; ++line) input += "line " + std::to_string(line) + "\n";
  Result<ChildResult> result = run_child_process({"cat"}, input);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exit_status, 0);
  EXPECT_EQ(result->stdout_text, input);
  EXPECT_EQ(result->stderr_text, "");
}

// Exit codes, both outputs, extra environment and death by a signal are all reported.
TEST(ChildProcessTest, ReportsStatusOutputsAndEnvironment) {
  ChildOptions options;
  options.extra_environment["VEXA_CHILD_TEST"] = "from parent";
  Result<ChildResult> result =
      run_child_process({"/bin/sh", "-c", "echo \"$VEXA_CHILD_TEST\"; echo err >&2; exit 3"}, "", options);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exit_status, 3);
  EXPECT_EQ(result->stdout_text, "from parent\n");
  EXPECT_EQ(result->stderr_text, "err\n");

  Result<ChildResult> killed = run_child_process({"/bin/sh", "-c", "kill -9 $$"}, "");
  ASSERT_TRUE(killed) << killed.error().message();
  EXPECT_EQ(killed->exit_status, 128 + 9);
}

// Descriptors this process opened without close-on-exec do not leak into the child.
TEST(ChildProcessTest, ChildGetsOnlyStandardStreams) {
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const std::string probe = "test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo inherited || echo closed";
  Result<ChildResult> result = run_child_process({"/bin/sh", "-c", probe}, "");
  ::close(leaked);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->stdout_text, "closed\n");
}

// A child that never reads its input does not break the parent with SIGPIPE.
TEST(ChildProcessTest, ChildIgnoringInput) {
  Result<ChildResult> result = run_child_process({"true"}, std::string(4 * 1024 * 1024, 'x'));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exit_status, 0);
}

// A missing program and an expired timeout are errors, not results.
TEST(ChildProcessTest, FailsToStartOrFinish) {
  Result<ChildResult> missing = run_child_process({"vexa-no-such-program"}, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), R"(could not start "vexa-no-such-program": no such file or directory)");
  EXPECT_FALSE(run_child_process({}, ""));

  ChildOptions options;
  options.timeout = 200ms;
  Result<ChildResult> slow = run_child_process({"sleep", "30"}, "", options);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is(ErrorKind::deadline_exceeded));
  EXPECT_EQ(slow.error().message(), R"("sleep" did not finish within 200ms)");
}

}  // namespace
}  // namespace vexa::base
