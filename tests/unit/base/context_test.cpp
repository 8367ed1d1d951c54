#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace vexa::base {
namespace {

using namespace std::chrono_literals;

// Cancelling a parent ends its children with the parent's cause; a child's cancel leaves the parent.
TEST(Context, CancellationFlowsDownWithCause) {
  Context parent = Context::background().with_cancel();
  Context child = parent.with_cancel();
  Context grandchild = child.with_cancel();

  Context other = parent.with_cancel();
  other.cancel();
  EXPECT_TRUE(other.is_done());
  EXPECT_FALSE(parent.is_done());

  parent.cancel(Error("test aborted").with_exit_code_if_none(ExitCode::aborted_externally));
  ASSERT_TRUE(grandchild.is_done());
  EXPECT_EQ(grandchild.cause()->message(), "test aborted");
  EXPECT_EQ(grandchild.cause()->exit_code(), ExitCode::aborted_externally);

  parent.cancel(Error("second"));
  EXPECT_EQ(parent.cause()->message(), "test aborted");

  Context late = parent.with_cancel();
  EXPECT_TRUE(late.is_done());
  EXPECT_EQ(late.cause()->message(), "test aborted");

  Context::background().cancel();
  EXPECT_FALSE(Context::background().is_done());
}

// A done-callback registered before a child was made still finds that child (and its own child) done.
TEST(Context, CallbacksRunAfterEveryDescendantEnded) {
  Context activation = Context::background().with_cancel();
  std::optional<Context> iteration;
  bool iteration_done_when_called = false;
  activation.on_done([&] { iteration_done_when_called = iteration->is_done(); });
  iteration = activation.with_cancel().with_cancel();
  activation.cancel();
  EXPECT_TRUE(iteration_done_when_called);
}

// A deadline ends the context by itself with a deadline error; a child never outlives it.
TEST(Context, DeadlineEndsContext) {
  Context timed = Context::background().with_timeout(20ms);
  Context child = timed.with_timeout(1h);
  EXPECT_TRUE(child.wait_for(10s));
  EXPECT_TRUE(timed.cause()->is(ErrorKind::deadline_exceeded));
  EXPECT_EQ(child.cause()->message(), "context deadline exceeded");
  EXPECT_EQ(child.deadline(), timed.deadline());
}

// A waiting thread and an on_done callback are both woken by cancel; callbacks can be removed.
TEST(Context, WaitersAndCallbacks) {
  Context context = Context::background().with_cancel();
  std::atomic<int> calls{0};
  context.on_done([&] { ++calls; });
  auto removed = context.on_done([&] { calls += 100; });
  context.remove_on_done(removed);

  std::thread waiter([&] { context.wait(); });
  EXPECT_FALSE(context.wait_for(1ms));
  context.cancel();
  waiter.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(context.on_done([&] { ++calls; }), 0u);
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace vexa::base
