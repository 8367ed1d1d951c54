#include "scheduler/ramping_vus_step_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "scenarios/execution_tuple.h"
#include "scenarios/ramping_vus_config.h"

namespace vexa::scenarios {
// Steps as (offset, planned VUs) in failure messages.
static void PrintTo(const ExecutionStep& step, std::ostream* out) {
  *out << "(" << base::format_duration(step.time_offset) << ", " << step.planned_vus << ")";
}
}  // namespace vexa::scenarios

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;

// Follows every slot on a simulated clock and notes each hard stop that breaks the reservation: a
// slot the raw steps still want running, or one stopped at another moment than grace after its
// graceful stop (or the end of the plan, when that comes first). VUs that the stages leave running
// have the graceful stop instead: stopped at the end of the stages, they are hard-stopped at the end
// of the plan.
class ReservationCheckingSlots final : public RampingVuSlots {
 public:
  ReservationCheckingSlots(std::size_t size, const base::SimClock& clock, base::Duration grace,
                           std::optional<base::Duration> stages_end, base::Duration end)
      : m_slots(size), m_clock(clock), m_grace(grace), m_stages_end(stages_end), m_end(end) {}

  std::size_t size() const override { return m_slots.size(); }
  bool ended() const override { return false; }
  void start(std::size_t slot) override {
    m_slots[slot].scheduled = true;
    m_slots[slot].stopped_at.reset();
  }
  void graceful_stop(std::size_t slot) override {
    m_slots[slot].scheduled = false;
    m_slots[slot].stopped_at = now();
  }
  void hard_stop(std::size_t slot) override {
    Slot& state = m_slots[slot];
    const std::string at = base::format_duration(now());
    if (state.scheduled) {
      faults.push_back("slot " + std::to_string(slot) + " hard-stopped at " + at + " while scheduled");
    } else if (state.stopped_at && now() != expected_hard_stop(*state.stopped_at)) {
      faults.push_back("slot " + std::to_string(slot) + " stopped at " + base::format_duration(*state.stopped_at) +
                       " was hard-stopped at " + at);
    }
    state.stopped_at.reset();
  }

  // Slots gracefully stopped that no hard stop followed.
  std::vector<std::size_t> still_reserved() const {
    std::vector<std::size_t> slots;
    for (std::size_t slot = 0; slot < m_slots.size(); ++slot) {
      if (m_slots[slot].stopped_at) slots.push_back(slot);
    }
    return slots;
  }

  std::vector<std::string> faults;

 private:
  struct Slot {
    bool scheduled = false;
    std::optional<base::Duration> stopped_at;
  };
  base::Duration now() const { return m_clock.now().time_since_epoch(); }
  base::Duration expected_hard_stop(base::Duration stopped_at) const {
    return stopped_at == m_stages_end ? m_end : std::min(stopped_at + m_grace, m_end);
  }

  std::vector<Slot> m_slots;
  const base::SimClock& m_clock;
  base::Duration m_grace;
  std::optional<base::Duration> m_stages_end;
  base::Duration m_end;
};

struct RampCase {
  const char* name;
  std::int64_t start_vus;
  std::vector<std::pair<base::Duration, std::int64_t>> stages;
  base::Duration graceful_ramp_down;
};

// A ramped-down VU keeps its slot for gracefulRampDown after its graceful stop, unless the plan
// climbs back over it, and is then hard-stopped; a VU the stages still want is never hard-stopped.
TEST(RampingVusStepWalkTest, HardStopsOnlyWhenTheReservationEnds) {
  const std::vector<RampCase> cases{
      {"up and down", 0, {{10s, 10}, {10s, 0}}, 30s},
      {"partly back up within the grace", 10, {{5s, 10}, {0s, 5}, {1s, 7}, {60s, 7}}, 30s},
      {"partly back up, then further down", 10, {{0s, 5}, {1s, 7}, {10s, 3}, {60s, 3}}, 30s},
      {"partly back up, down again after the grace",
       10,
       {{5s, 10}, {0s, 4}, {2s, 6}, {40s, 6}, {0s, 2}, {10s, 2}},
       20s},
      {"back up over the start within the grace", 2, {{0s, 1}, {5s, 1}, {0s, 3}}, 30s},
      {"no grace", 0, {{2s, 2}, {2s, 0}}, 0s},
  };
  for (const RampCase& ramp : cases) {
    SCOPED_TRACE(ramp.name);
    scenarios::RampingVusConfig config("ramp");
    config.start_vus = base::NullInt::of(ramp.start_vus);
    for (const auto& [duration, target] : ramp.stages) {
      config.stages.push_back(scenarios::Stage{base::NullDuration::of(duration), base::NullInt::of(target)});
    }
    config.graceful_ramp_down = base::NullDuration::of(ramp.graceful_ramp_down);
    config.graceful_stop = base::NullDuration::of(30s);
    const scenarios::ExecutionTuple tuple;
    const auto raw = config.raw_execution_steps(tuple, scenarios::FinalZeroStep::add);
    const auto graceful = config.get_execution_requirements(tuple);
    EXPECT_TRUE(std::is_sorted(graceful.begin(), graceful.end(), [](const auto& left, const auto& right) {
      return left.time_offset < right.time_offset;
    }));
    std::uint64_t largest = 0;
    for (const auto& step : graceful) largest = std::max(largest, step.planned_vus);

    base::SimClock clock;
    const bool stages_leave_vus =
        config.raw_execution_steps(tuple, scenarios::FinalZeroStep::omit).back().planned_vus > 0;
    ReservationCheckingSlots slots(largest, clock, ramp.graceful_ramp_down,
                                   stages_leave_vus ? std::optional(raw.back().time_offset) : std::nullopt,
                                   graceful.back().time_offset);
    const StepWaiter wait = [&clock](base::Duration offset) {
      const base::Duration elapsed = clock.now().time_since_epoch();
      if (offset > elapsed) clock.advance(offset - elapsed);
      return true;
    };
    RampingVusStepWalk walk(raw, graceful, slots);
    ASSERT_TRUE(walk.walk_raw_steps(wait));
    ASSERT_TRUE(walk.walk_remaining_graceful_steps(wait));
    EXPECT_EQ(slots.faults, std::vector<std::string>{});
    EXPECT_EQ(slots.still_reserved(), std::vector<std::size_t>{});
  }
}

// Steps down to 5 at 5s and back up to 7 at 6s keep all 10 VUs planned until 5s + 30s, then the 7
// that run: the plan never goes back in time or below what the stages want.
TEST(RampingVusStepWalkTest, PartialClimbBackKeepsThePlanInTimeOrder) {
  scenarios::RampingVusConfig config("ramp");
  config.start_vus = base::NullInt::of(10);
  for (const auto& [duration, target] : {std::pair{5s, 10}, {0s, 5}, {1s, 7}, {60s, 7}}) {
    config.stages.push_back(scenarios::Stage{base::NullDuration::of(duration), base::NullInt::of(target)});
  }
  EXPECT_EQ(config.get_execution_requirements(scenarios::ExecutionTuple()),
            (std::vector<scenarios::ExecutionStep>{{0s, 10, 0}, {35s, 7, 0}, {96s, 0, 0}}));
}

}  // namespace
}  // namespace vexa::scheduler
