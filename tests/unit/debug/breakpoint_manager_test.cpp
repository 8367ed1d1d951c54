#include "debug/breakpoint_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "unit/debug/debug_test_support.h"

namespace vexa::debug {
namespace {

using testing::RecordingLineLog;

class TestValue final : public CapturedValue {
 public:
  TestValue(const void* owner, int number) : CapturedValue(owner), value(number) {}
  int value;
};

std::shared_ptr<CapturedValue> value_of(int number, const void* owner = nullptr) {
  return std::make_shared<TestValue>(owner, number);
}

std::vector<std::string> names(const std::vector<VisibleVariable>& variables) {
  std::vector<std::string> result;
  for (const auto& variable : variables) result.push_back(variable.name);
  return result;
}

PauseRequest request_for(std::uint64_t vu_id, std::int64_t line, StopClaim claim = StopClaim::claim) {
  PauseRequest request;
  request.vu_id = vu_id;
  request.file = "main.js";
  request.line = line;
  request.claim = claim;
  return request;
}

struct ManagerTest : ::testing::Test {
  RecordingLineLog log;
  BreakpointManager manager{log.logger};
};

// An empty line list removes the file, and the last removal leaves no breakpoints at all.
TEST_F(ManagerTest, EmptyLineListRemovesTheFile) {
  manager.set_breakpoints("a.js", {3, 7, 3});
  manager.set_breakpoints("b.js", {1});
  EXPECT_TRUE(manager.is_set("a.js", 7));
  manager.set_breakpoints("a.js", {});
  EXPECT_FALSE(manager.is_set("a.js", 7));
  EXPECT_TRUE(manager.has_any_breakpoints());
  manager.set_breakpoints("b.js", {});
  EXPECT_FALSE(manager.has_any_breakpoints());
}

// A file without its own entry matches by base name; a file with its own entry looks only there.
TEST_F(ManagerTest, BaseNameMatchOnlyWithoutAnExactEntry) {
  manager.set_breakpoints("dir/a.js", {5});
  EXPECT_TRUE(manager.is_set("other/a.js", 5));
  EXPECT_FALSE(manager.is_set("other/a.js", 6));
  EXPECT_FALSE(manager.is_set("other/b.js", 5));
  manager.set_breakpoints("other/a.js", {9});
  EXPECT_FALSE(manager.is_set("other/a.js", 5));
  EXPECT_TRUE(manager.is_set("other/a.js", 9));
}

// The diagnostic line shows the file quoted, the lines and the table as it was before the change.
TEST_F(ManagerTest, SetBreakpointsLogsTheTableBeforeTheChange) {
  manager.set_breakpoints("a.js", {7, 3});
  manager.set_breakpoints("b \"x\".js", {1});
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[vexa-debug] SetBreakpoints: file=\"a.js\" lines=[7 3] (current breakpoints: map[])");
  EXPECT_EQ(lines[1],
            "[vexa-debug] SetBreakpoints: file=\"b \\\"x\\\".js\" lines=[1] (current breakpoints: map[a.js:map[3:true "
            "7:true]])");
}

// A new VU is reported once with "started"; a known one is not reported again.
TEST_F(ManagerTest, EnsureVuStateReportsEachVuOnce) {
  std::vector<std::pair<std::uint64_t, std::string>> reported;
  manager.set_on_thread([&](std::uint64_t vu_id, std::string_view reason) { reported.emplace_back(vu_id, reason); });
  manager.ensure_vu_state(1);
  manager.ensure_vu_state(1);
  manager.ensure_vu_state(2);
  EXPECT_EQ(reported, (std::vector<std::pair<std::uint64_t, std::string>>{{1, "started"}, {2, "started"}}));
  auto ids = manager.list_vus();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
}

// Two claiming pauses without a resume announce one stop; a resume of a VU that is not paused
// still clears the claim, so the next claiming pause is announced again.
TEST_F(ManagerTest, OneAnnouncedStopPerResume) {
  std::vector<std::uint64_t> stopped;
  manager.set_on_stopped([&](std::uint64_t vu_id, const std::string&, std::int64_t) { stopped.push_back(vu_id); });
  for (std::uint64_t vu : {1, 2, 3}) manager.ensure_vu_state(vu);
  auto first = manager.begin_pause(request_for(1, 10));
  auto second = manager.begin_pause(request_for(2, 10));
  EXPECT_EQ(stopped, std::vector<std::uint64_t>{1});
  manager.resume(3, ResumeAction::continue_running);
  EXPECT_FALSE(first->resumed().is_given());
  auto third = manager.begin_pause(request_for(3, 4));
  EXPECT_EQ(stopped, (std::vector<std::uint64_t>{1, 3}));
  manager.resume_all(ResumeAction::continue_running);
  for (auto* pending : {first.get(), second.get(), third.get()}) {
    EXPECT_TRUE(pending->resumed().is_given());
    EXPECT_EQ(manager.end_pause(*pending), ResumeAction::continue_running);
  }
}

// After the IDE disconnected a pause returns at once without marking the VU paused.
TEST_F(ManagerTest, PauseAfterDisconnectReturnsAtOnce) {
  manager.ensure_vu_state(1);
  manager.set_disconnected();
  EXPECT_TRUE(manager.is_disconnected());
  EXPECT_EQ(manager.pause(base::Context::background(), request_for(1, 3)), ResumeAction::continue_running);
  EXPECT_FALSE(manager.vu_state(1)->paused);
  // An unknown VU never waits either.
  EXPECT_EQ(manager.begin_pause(request_for(9, 3)), nullptr);
}

// A paused VU whose context ends returns continue and records it as its last action.
TEST_F(ManagerTest, ContextEndEndsThePause) {
  manager.ensure_vu_state(1);
  manager.ensure_vu_state(2);
  const base::Context context = base::Context::background().with_cancel();
  std::promise<ResumeAction> result;
  std::thread vu([&] {
    PauseRequest request = request_for(1, 5);
    result.set_value(manager.pause(context, request));
  });
  while (!manager.vu_state(1)->paused) std::this_thread::yield();
  context.cancel();
  EXPECT_EQ(result.get_future().get(), ResumeAction::continue_running);
  vu.join();
  EXPECT_FALSE(manager.vu_state(1)->paused);
  EXPECT_EQ(manager.vu_state(1)->last_action, ResumeAction::continue_running);
  EXPECT_EQ(manager.vu_state(1)->pause_line, 5);
}

// Without a step, a breakpoint here stops every VU, even while a pause-all is pending; a pending
// pause-all alone makes a VU that is not paused join it; the trace keeps both facts.
TEST_F(ManagerTest, LineActionOfABreakpointAndAPauseAll) {
  struct Case {
    bool breakpoint;
    bool pause_all;
    LineAction action;
  };
  const Case cases[] = {
      {false, false, LineAction::run_on},
      {true, false, LineAction::stop_all},
      {false, true, LineAction::join_pause},
      {true, true, LineAction::stop_all},
  };
  for (const Case& test_case : cases) {
    BreakpointManager fresh{log.logger};
    fresh.ensure_vu_state(1);
    if (test_case.breakpoint) fresh.set_breakpoints("main.js", {4});
    if (test_case.pause_all) fresh.request_pause_all();
    const LineDecision decision = fresh.check_line(1, "main.js", 4);
    EXPECT_EQ(decision.action, test_case.action) << test_case.breakpoint << test_case.pause_all;
    EXPECT_EQ(decision.trace.primary, test_case.breakpoint);
    EXPECT_EQ(decision.trace.secondary, test_case.pause_all);
    EXPECT_FALSE(decision.trace.stepping);
    EXPECT_FALSE(decision.trace.stepping_over);
  }
}

// "next" wakes one VU; it skips its old line, then ends the step at the next one and claims it.
TEST_F(ManagerTest, StepOverOneLine) {
  manager.ensure_vu_state(1);
  manager.ensure_vu_state(2);
  manager.request_pause_all();
  auto stepping = manager.begin_pause(request_for(1, 10));
  auto other = manager.begin_pause(request_for(2, 20, StopClaim::join));
  manager.resume(1, ResumeAction::next_line);
  EXPECT_TRUE(stepping->resumed().is_given());
  EXPECT_FALSE(other->resumed().is_given());
  EXPECT_EQ(manager.end_pause(*stepping), ResumeAction::next_line);

  const LineDecision same_line = manager.check_line(1, "main.js", 10);
  EXPECT_TRUE(same_line.trace.stepping_over);
  EXPECT_EQ(same_line.action, LineAction::run_on);

  const LineDecision next_line = manager.check_line(1, "main.js", 11);
  EXPECT_FALSE(next_line.trace.stepping_over);
  EXPECT_TRUE(next_line.trace.stepping);
  EXPECT_EQ(next_line.action, LineAction::stop_all);
  // The step ended: the same line again is an ordinary line under the pause-all rule.
  EXPECT_FALSE(manager.should_step_pause(1, 12));
  EXPECT_TRUE(manager.should_pause_all(1));
  EXPECT_FALSE(manager.should_pause_all(2));
  manager.resume_all(ResumeAction::continue_running);
  manager.end_pause(*other);
  EXPECT_FALSE(manager.should_pause_all(1));
}

// Every caller paused under one VU id (init code of several runtimes) is resumed together, and
// an action that came after a pause ended never ends the next pause early.
TEST_F(ManagerTest, SharedVuIdPausesResumeTogetherAndNoActionIsLeftOver) {
  manager.ensure_vu_state(0);
  auto first = manager.begin_pause(request_for(0, 1));
  auto second = manager.begin_pause(request_for(0, 2));
  EXPECT_TRUE(manager.vu_state(0)->paused);
  manager.resume(0, ResumeAction::continue_running);
  manager.resume(0, ResumeAction::next_line);
  EXPECT_TRUE(first->resumed().is_given());
  EXPECT_TRUE(second->resumed().is_given());
  EXPECT_EQ(manager.end_pause(*first), ResumeAction::continue_running);
  EXPECT_TRUE(manager.vu_state(0)->paused);
  EXPECT_EQ(manager.end_pause(*second), ResumeAction::continue_running);
  EXPECT_FALSE(manager.vu_state(0)->paused);

  auto next = manager.begin_pause(request_for(0, 3));
  EXPECT_FALSE(next->resumed().is_given());
  manager.resume_all(ResumeAction::continue_running);
  manager.end_pause(*next);
}

// The scope chain 3 -> 2 -> 1 -> 0 shows its own variables, not a sibling's; a cycle ends the walk.
TEST_F(ManagerTest, VisibleVariablesFollowTheScopeChain) {
  manager.ensure_vu_state(1);
  manager.enter_scope(1, 1, 0);
  manager.enter_scope(1, 2, 1);
  manager.enter_scope(1, 3, 2);
  manager.enter_scope(1, 4, 2);
  manager.store_variable(1, "top", value_of(0), 0);
  manager.store_variable(1, "one", value_of(1), 1);
  manager.store_variable(1, "sibling", value_of(4), 4);
  manager.store_variable(1, "two", value_of(2), 2);
  manager.store_variable(1, "three", value_of(3), 3);
  EXPECT_EQ(names(manager.visible_variables_in_scope(1, 3)), (std::vector<std::string>{"top", "one", "two", "three"}));

  // Another VU's entry of scope 0 under 3 closes a cycle; VU 1 keeps its variables.
  manager.enter_scope(2, 0, 3);
  EXPECT_EQ(names(manager.visible_variables_in_scope(1, 2)), (std::vector<std::string>{"top", "one", "two", "three"}));
}

// A name captured again keeps its first place and takes the new scope; entering a scope again
// forgets its variables.
TEST_F(ManagerTest, RecapturedNameKeepsItsPlace) {
  manager.ensure_vu_state(1);
  manager.enter_scope(1, 3, 2);
  manager.store_variable(1, "x", value_of(1), 2);
  manager.store_variable(1, "y", value_of(2), 3);
  manager.store_variable(1, "x", value_of(3), 3);
  auto visible = manager.visible_variables_in_scope(1, 3);
  ASSERT_EQ(names(visible), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(static_cast<TestValue&>(*visible[0].value).value, 3);
  manager.enter_scope(1, 3, 2);
  EXPECT_TRUE(manager.visible_variables_in_scope(1, 3).empty());
}

// Values of a disposed runtime are forgotten; other runtimes' values under the same VU stay.
TEST_F(ManagerTest, ForgetValuesOfOneOwner) {
  int runtime_a = 0;
  int runtime_b = 0;
  manager.ensure_vu_state(0);
  manager.store_variable(0, "a", value_of(1, &runtime_a), 0);
  manager.store_variable(0, "b", value_of(2, &runtime_b), 0);
  manager.forget_values_of(&runtime_a);
  EXPECT_EQ(names(manager.visible_variables_in_scope(0, 0)), std::vector<std::string>{"b"});
}

// Operations on an unknown VU do nothing and answer empty.
TEST_F(ManagerTest, UnknownVuAnswersEmpty) {
  manager.store_variable(5, "x", value_of(1), 0);
  manager.enter_scope(5, 1, 0);
  manager.request_pause_all();
  EXPECT_TRUE(manager.visible_variables(5).empty());
  EXPECT_FALSE(manager.vu_state(5).has_value());
  EXPECT_FALSE(manager.should_pause_all(5));
  EXPECT_FALSE(manager.should_step_pause(5, 1));
  EXPECT_FALSE(manager.is_stepping_over(5, 1));
}

}  // namespace
}  // namespace vexa::debug
