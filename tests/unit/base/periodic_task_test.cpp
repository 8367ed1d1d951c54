#include "base/periodic_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/crash_handler.h"
#include "base/manual_ticks.h"

namespace vexa::base {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The ticks one task saw, in order; safe to read while the task runs.
class TickLog {
 public:
  PeriodicTask::Function recorder() {
    return [this](Tick tick) {
      std::lock_guard lock(m_mutex);
      m_ticks.push_back(tick);
      m_changed.notify_all();
    };
  }
  std::vector<Tick> ticks() const {
    std::lock_guard lock(m_mutex);
    return m_ticks;
  }
  // Waits (bounded) until at least count ticks were seen.
  std::vector<Tick> when(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 10s, [&] { return m_ticks.size() >= count; });
    return m_ticks;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Tick> m_ticks;
};

std::unique_ptr<PeriodicTask> start_task(ManualTicks& ticks, TickLog& log,
                                         const Context& parent = Context::background()) {
  return PeriodicTask::start("test", 1s, log.recorder(), ticks.factory(), parent).value();
}

// A period of zero or less is refused with the task's name and the period in duration notation.
TEST(PeriodicTaskTest, RefusesPeriodsThatAreNotPositive) {
  for (auto period : {Duration(0), Duration(-1500ms)}) {
    auto task = PeriodicTask::start("metric flush", period, [](Tick) {});
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().message(), "metric flush period should be positive but was " + format_duration(period));
  }
}

// Every tick runs the function once; stop runs it a last time, and a second stop adds nothing.
TEST(PeriodicTaskTest, TicksOnEachBeatAndOnceMoreOnStop) {
  ManualTicks ticks;
  TickLog log;
  auto task = start_task(ticks, log);
  ticks.tick();
  ticks.tick();
  EXPECT_THAT(log.ticks(), ElementsAre(Tick::scheduled, Tick::scheduled));
  task->stop();
  EXPECT_THAT(log.ticks(), ElementsAre(Tick::scheduled, Tick::scheduled, Tick::last));
  task->stop();
  task.reset();
  EXPECT_EQ(log.ticks().size(), 3u);
}

// Concurrent stops from other threads all return after the one last tick.
TEST(PeriodicTaskTest, ConcurrentStopsShareTheLastTick) {
  ManualTicks ticks;
  std::atomic<int> calls = 0;
  auto task = PeriodicTask::start(
      "test", 1s, [&](Tick) { ++calls; }, ticks.factory());
  ASSERT_TRUE(task);
  std::vector<std::thread> stoppers;
  std::atomic<int> seen_after_stop = 0;
  for (int i = 0; i < 4; ++i) {
    stoppers.emplace_back([&] {
      (*task)->stop();
      seen_after_stop += calls.load();
    });
  }
  for (auto& stopper : stoppers) stopper.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_after_stop, 4);
}

// Destroying a running task stops it with its last tick; the end of the parent context does too,
// on its own, and a later stop only waits.
TEST(PeriodicTaskTest, DestructionAndParentEndStopTheTask) {
  ManualTicks ticks;
  TickLog destroyed;
  start_task(ticks, destroyed).reset();
  EXPECT_THAT(destroyed.ticks(), ElementsAre(Tick::last));

  TickLog orphaned;
  const Context parent = Context::background().with_cancel();
  auto task = start_task(ticks, orphaned, parent);
  parent.cancel();
  EXPECT_THAT(orphaned.when(1), ElementsAre(Tick::last));
  task->stop();
  EXPECT_THAT(orphaned.ticks(), ElementsAre(Tick::last));
}

// A value on the wake channel ticks at once as woken; the pending beat still comes as scheduled.
TEST(PeriodicTaskTest, WakeChannelTicksBetweenBeats) {
  ManualTicks ticks;
  TickLog log;
  auto task = start_task(ticks, log);
  ASSERT_TRUE(task->wake_channel().send(1));
  ASSERT_TRUE(task->wake_channel().send(2));
  EXPECT_THAT(log.when(2), ElementsAre(Tick::woken, Tick::woken));
  ticks.tick();
  task->stop();
  EXPECT_THAT(log.ticks(), ElementsAre(Tick::woken, Tick::woken, Tick::scheduled, Tick::last));
}

// Manual ticks return once handled; tick(period) reaches only that period's tasks, and ended tasks none.
TEST(PeriodicTaskTest, ManualTicksSelectByPeriodAndSkipEndedTasks) {
  ManualTicks ticks;
  TickLog slow;
  TickLog fast;
  auto slow_task = PeriodicTask::start("slow", 2s, slow.recorder(), ticks.factory());
  auto fast_task = PeriodicTask::start("fast", 50ms, fast.recorder(), ticks.factory());
  ASSERT_TRUE(slow_task && fast_task);
  ticks.tick(50ms);
  ticks.tick(50ms);
  ticks.tick(2s);
  EXPECT_EQ(fast.ticks().size(), 2u);
  EXPECT_EQ(slow.ticks().size(), 1u);
  ticks.tick();
  EXPECT_EQ(fast.ticks().size(), 3u);
  EXPECT_EQ(slow.ticks().size(), 2u);

  // A task that has ended no longer holds a tick back.
  (*fast_task)->stop();
  ticks.tick(50ms);
  EXPECT_THAT(fast.ticks(), ElementsAre(Tick::scheduled, Tick::scheduled, Tick::scheduled, Tick::last));
}

// The real ticker beats a period apart from its creation and drops the beats a stall missed.
TEST(PeriodicTaskTest, RealTickerKeepsItsBeatAndDropsMissedOnes) {
  auto hourly = make_real_ticker(1h);
  const auto first = hourly->next_tick(Context::background()).deadline();
  const auto second = hourly->next_tick(Context::background()).deadline();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second - *first, 1h);

  const Context parent = Context::background().with_cancel();
  auto fast = make_real_ticker(1ms);
  const Context beat = fast->next_tick(parent);
  beat.wait();
  // A stall of several periods: the late beat comes at once, the next a whole period after it.
  Context::background().with_cancel().wait_for(20ms);
  const auto stalled_until = std::chrono::steady_clock::now();
  const Context late = fast->next_tick(parent);
  const Context next = fast->next_tick(parent);
  EXPECT_EQ(*late.deadline() - *beat.deadline(), 1ms);
  EXPECT_GE(*next.deadline(), stalled_until + 1ms);

  parent.cancel();
  EXPECT_TRUE(fast->next_tick(parent).is_done());
  EXPECT_THROW(make_real_ticker(Duration(0)), std::logic_error);
}

class PeriodicTaskDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A tick that throws is a programming error: the process ends with 109 and names the exception,
// as for any uncaught exception, instead of the task dying silently.
TEST_F(PeriodicTaskDeathTest, ThrowingTickEndsTheProcessWithAMessage) {
  EXPECT_EXIT(
      {
        install_crash_handlers();
        auto task = PeriodicTask::start("test", 1h, [](Tick) { throw std::runtime_error("tick failed"); });
        (*task)->stop();
      },
      ::testing::ExitedWithCode(109), "unexpected vexa panic: tick failed\n");
}

}  // namespace
}  // namespace vexa::base
