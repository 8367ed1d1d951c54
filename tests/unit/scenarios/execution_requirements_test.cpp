/*
 * Checks how scenario settings in JSON turn into a plan of VUs over time, for the whole test or
 * for one instance's share of it. Each expected step holds an offset, the VUs planned from then
 * on, and how many more may be added unplanned. The tests go from single scenarios, through the
 * raw and grace-extended steps of ramping VUs, to plans combined over several scenarios. Ordering
 * and descriptions come last. Many expected times include the default 30 s grace periods, which
 * the JSON texts mostly leave unsaid.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scenarios/constant_arrival_rate_config.h"
#include "scenarios/ramping_vus_config.h"
#include "scenarios/scenario_configs.h"

namespace vexa::scenarios {
namespace {

using namespace std::chrono_literals;

ScenarioConfigs read(const std::string& text) {
  return scenario_configs_from_json(nlohmann::json::parse(text)).value();
}

// The ramping-vus record of a one-scenario text; it shares ownership, so it outlives the map read.
std::shared_ptr<const RampingVusConfig> ramping(const std::string& text) {
  // The cast gives null for any other executor, and callers use the result unchecked, so the text
  // must describe a ramping-vus scenario.
  return std::dynamic_pointer_cast<const RampingVusConfig>(read(text).begin()->second);
}

// `segment` is one instance's share, written from:to, and `sequence` lists the cut points of all
// instances. "0:1/3" with "0,1/3,2/3,1" is the first of three equal instances.
ExecutionTuple tuple_for(const std::string& segment, const std::string& sequence) {
  return new_execution_tuple(parse_execution_segment(segment).value(),
                             parse_execution_segment_sequence(sequence).value())
      .value();
}

// Reads only the first scenario of the text. The default tuple stands for the whole test,
// undivided.
std::vector<ExecutionStep> requirements(const std::string& text, const ExecutionTuple& tuple = ExecutionTuple()) {
  return read(text).begin()->second->get_execution_requirements(tuple);
}

// Each fixed-shape type plans its VU share from the start and nothing after its end plus graceful stop.
TEST(ExecutionRequirementsTest, PlansFixedShapeScenarios) {
  // The end step is the maximum duration plus the default graceful stop: 60 s + 30 s = 90 s.
  EXPECT_EQ(
      requirements(R"({"s": {"executor": "shared-iterations", "vus": 4, "iterations": 10, "maxDuration": "1m"}})"),
      (std::vector<ExecutionStep>{{0s, 4, 0}, {90s, 0, 0}}));
  // With no graceful stop the plan ends at the default maximum duration of 10 minutes. One third
  // of 3 VUs is 1.
  EXPECT_EQ(requirements(R"({"s": {"executor": "per-vu-iterations", "vus": 3, "gracefulStop": "0s"}})",
                         tuple_for("0:1/3", "0,1/3,2/3,1")),
            (std::vector<ExecutionStep>{{0s, 1, 0}, {10min, 0, 0}}));
  // A quarter of 10 VUs is 2.5, but VUs are dealt out whole, and this instance gets 3.
  EXPECT_EQ(requirements(R"({"s": {"executor": "constant-vus", "vus": 10, "duration": "1m"}})",
                         tuple_for("0:1/4", "0,1/4,1/2,1")),
            (std::vector<ExecutionStep>{{0s, 3, 0}, {90s, 0, 0}}));
  // The third figure is the room left above the preallocated VUs: 50 - 20 = 30.
  EXPECT_EQ(requirements(R"({"s": {"executor": "constant-arrival-rate", "rate": 5, "duration": "1m",
                                   "preAllocatedVUs": 20, "maxVUs": 50}})"),
            (std::vector<ExecutionStep>{{0s, 20, 30}, {90s, 0, 0}}));
  // Without `maxVUs` nothing may be added beyond the 4 preallocated VUs. The stages last 90 s, and
  // the graceful stop brings the end to 2 minutes.
  EXPECT_EQ(requirements(R"({"s": {"executor": "ramping-arrival-rate", "preAllocatedVUs": 4,
                                   "stages": [{"duration": "1m", "target": 5}, {"duration": "30s", "target": 0}]}})"),
            (std::vector<ExecutionStep>{{0s, 4, 0}, {2min, 0, 0}}));
  // A segment left without VUs plans nothing at all.
  EXPECT_EQ(requirements(R"({"s": {"executor": "shared-iterations", "vus": 2, "iterations": 2}})",
                         tuple_for("2/3:1", "0,1/3,2/3,1")),
            (std::vector<ExecutionStep>{{0s, 0, 0}}));
}

// Shared iterations follow the instances that actually get VUs; per-VU iterations are never scaled.
TEST(ExecutionRequirementsTest, SharesWorkAmongInstances) {
  const ScenarioConfigs configs = read(R"({
    "shared": {"executor": "shared-iterations", "vus": 2, "iterations": 10},
    "per_vu": {"executor": "per-vu-iterations", "vus": 2, "iterations": 7}
  })");
  const ExecutionTuple first = tuple_for("0:1/3", "0,1/3,2/3,1");
  const ExecutionTuple last = tuple_for("2/3:1", "0,1/3,2/3,1");
  // Two VUs reach only two of the three instances, so the 10 iterations are split by 2 and not by
  // 3, giving 5 here. The last instance has no VU and therefore no work.
  EXPECT_EQ(configs.at("shared")->get_description(first),
            "5 iterations shared among 1 VUs (maxDuration: 10m0s, gracefulStop: 30s)");
  EXPECT_TRUE(configs.at("shared")->has_work(first));
  EXPECT_FALSE(configs.at("shared")->has_work(last));
  EXPECT_EQ(configs.at("per_vu")->get_description(first),
            "7 iterations for each of 1 VUs (maxDuration: 10m0s, gracefulStop: 30s)");
  EXPECT_FALSE(configs.at("per_vu")->has_work(last));
}

// Stages up then down start VU n at n seconds and stop the highest numbers first.
TEST(ExecutionRequirementsTest, RampingVusRawStepsFollowTheStages) {
  const auto config = ramping(R"({"s": {"executor": "ramping-vus", "startVUs": 0,
      "stages": [{"duration": "10s", "target": 10}, {"duration": "10s", "target": 0}]}})");
  std::vector<ExecutionStep> expected;
  for (int vus = 0; vus <= 10; ++vus)
    expected.push_back({std::chrono::seconds(vus), static_cast<std::uint64_t>(vus), 0});
  // Starts at 9 because the peak of 10 is already listed at 10s. The 9 falls at 20 - 9 = 11s and
  // the 0 at 20s. As the stages themselves end at zero, asking for a final zero step adds no
  // second one.
  for (int vus = 9; vus >= 0; --vus)
    expected.push_back({std::chrono::seconds(20 - vus), static_cast<std::uint64_t>(vus), 0});
  EXPECT_EQ(config->raw_execution_steps(ExecutionTuple(), FinalZeroStep::add), expected);

  // The first of two halves starts its VUs at 1s, 3s, 5s, 7s, 9s: together with the other half, one per second.
  const std::vector<ExecutionStep> first_half =
      config->raw_execution_steps(tuple_for("0:1/2", "0,1/2,1"), FinalZeroStep::add);
  EXPECT_EQ(std::vector<ExecutionStep>(first_half.begin(), first_half.begin() + 6),
            (std::vector<ExecutionStep>{{0s, 0, 0}, {1s, 1, 0}, {3s, 2, 0}, {5s, 3, 0}, {7s, 4, 0}, {9s, 5, 0}}));
  // The second half starts its nth VU at 2n seconds, so its fifth and last start coincides with
  // the peak at 10s.
  const std::vector<ExecutionStep> second_half =
      config->raw_execution_steps(tuple_for("1/2:1", "0,1/2,1"), FinalZeroStep::add);
  EXPECT_EQ(std::vector<ExecutionStep>(second_half.begin(), second_half.begin() + 6),
            (std::vector<ExecutionStep>{{0s, 0, 0}, {2s, 1, 0}, {4s, 2, 0}, {6s, 3, 0}, {8s, 4, 0}, {10s, 5, 0}}));
}

// Jumps, flat stages and a final zero step shape the raw steps.
TEST(ExecutionRequirementsTest, RampingVusJumpsAndFlatStages) {
  const auto config = ramping(R"({"s": {"executor": "ramping-vus", "startVUs": 1,
      "stages": [{"duration": "0s", "target": 5}, {"duration": "10s", "target": 5}]}})");
  // The zero-length stage yields a second step at the same offset, so the order of equal offsets
  // matters: the later one holds. The flat stage adds no step.
  EXPECT_EQ(config->raw_execution_steps(ExecutionTuple(), FinalZeroStep::omit),
            (std::vector<ExecutionStep>{{0s, 1, 0}, {0s, 5, 0}}));
  EXPECT_EQ(config->raw_execution_steps(ExecutionTuple(), FinalZeroStep::add),
            (std::vector<ExecutionStep>{{0s, 1, 0}, {0s, 5, 0}, {10s, 0, 0}}));
  // Here the closing zero waits for the graceful stop as well: 10 s of stages + 30 s = 40s.
  EXPECT_EQ(config->get_execution_requirements(ExecutionTuple()),
            (std::vector<ExecutionStep>{{0s, 1, 0}, {0s, 5, 0}, {40s, 0, 0}}));
}

// Ramped-down VUs stay planned for gracefulRampDown, unless the plan climbs back within it.
TEST(ExecutionRequirementsTest, RampingVusReservesGracefulRampDowns) {
  const auto config = ramping(R"({"s": {"executor": "ramping-vus", "startVUs": 0,
      "stages": [{"duration": "10s", "target": 10}, {"duration": "10s", "target": 0}]}})");
  std::vector<ExecutionStep> expected;
  for (int vus = 0; vus <= 10; ++vus)
    expected.push_back({std::chrono::seconds(vus), static_cast<std::uint64_t>(vus), 0});
  // Each drop comes 30 s later than in the raw steps: going down to 9 VUs moves from 11s to 41s,
  // which is 50 - 9.
  for (int vus = 9; vus >= 1; --vus)
    expected.push_back({std::chrono::seconds(50 - vus), static_cast<std::uint64_t>(vus), 0});
  // Zero falls at 50s by both limits: the last ramp-down at 20s plus its 30 s, and the end of the
  // stages plus the 30 s graceful stop.
  expected.push_back({50s, 0, 0});
  EXPECT_EQ(config->get_execution_requirements(ExecutionTuple()), expected);

  // Without a grace period the requirements are the raw steps themselves.
  const auto no_grace = ramping(R"({"s": {"executor": "ramping-vus", "startVUs": 0,
      "gracefulRampDown": "0s", "stages": [{"duration": "2s", "target": 2}, {"duration": "2s", "target": 0}]}})");
  // The stages already finish at zero VUs, so the default graceful stop adds nothing and the plan
  // ends at 4s, not at 34s.
  EXPECT_EQ(no_grace->get_execution_requirements(ExecutionTuple()),
            (std::vector<ExecutionStep>{{0s, 0, 0}, {1s, 1, 0}, {2s, 2, 0}, {3s, 1, 0}, {4s, 0, 0}}));

  // Down by one and straight back up within the grace period: the plan never drops.
  const auto dip = ramping(R"({"s": {"executor": "ramping-vus", "startVUs": 2,
      "stages": [{"duration": "0s", "target": 1}, {"duration": "5s", "target": 1}, {"duration": "0s", "target": 3}]}})");
  // The VU dropped at 0s would stay reserved until 30s, but the jump to 3 comes at 5s, so the step
  // down to 1 disappears. The end is 5 s + 30 s = 35s.
  EXPECT_EQ(dip->get_execution_requirements(ExecutionTuple()),
            (std::vector<ExecutionStep>{{0s, 2, 0}, {5s, 3, 0}, {35s, 0, 0}}));
  EXPECT_TRUE(dip->has_work(ExecutionTuple()));
}

// Two scenarios combine into the test's VU steps with offsets from the test start.
TEST(ExecutionRequirementsTest, CombinesScenarios) {
  const ScenarioConfigs configs = read(R"({
    "first": {"executor": "constant-vus", "vus": 10, "duration": "1m"},
    "second": {"executor": "constant-vus", "vus": 5, "duration": "30s", "startTime": "1m"}
  })");
  const std::vector<ExecutionStep> steps = full_execution_requirements(configs, ExecutionTuple());
  // The first scenario holds its 10 VUs until 90s, grace included, and the second holds 5 from 60s
  // to 120s. They overlap for 30 s, which gives the peak of 15.
  EXPECT_EQ(steps, (std::vector<ExecutionStep>{{0s, 10, 0}, {1min, 15, 0}, {90s, 5, 0}, {2min, 0, 0}}));
  EXPECT_EQ(max_test_duration(steps), 2min);
  EXPECT_EQ(max_planned_vus(steps), 15u);

  const ScenarioConfigs with_pool = read(R"({
    "rate": {"executor": "constant-arrival-rate", "rate": 1, "duration": "10s", "preAllocatedVUs": 2, "maxVUs": 6},
    "loop": {"executor": "per-vu-iterations", "vus": 3, "maxDuration": "5s", "gracefulStop": "0s"}
  })");
  // The pool runs for 10 s + 30 s and may add 6 - 2 = 4 VUs; the loop leaves at 5s, having no
  // grace.
  const std::vector<ExecutionStep> pooled = full_execution_requirements(with_pool, ExecutionTuple());
  // Both scenarios start at 0: each start is its own step, "loop" first by name.
  EXPECT_EQ(pooled, (std::vector<ExecutionStep>{{0s, 3, 0}, {0s, 5, 4}, {5s, 2, 4}, {40s, 0, 0}}));
  // Planned and unplanned VUs are added within one step: 5 + 4 = 9.
  EXPECT_EQ(max_possible_vus(pooled), 9u);
}

// Scenarios sort by start time, then by name.
TEST(ExecutionRequirementsTest, SortsByStartTimeThenName) {
  // "a" comes first by name but starts last, so sorting by name alone would fail.
  const ScenarioConfigs configs = read(R"({
    "b": {"executor": "shared-iterations"},
    "a": {"executor": "shared-iterations", "startTime": "10s"},
    "c": {"executor": "shared-iterations"}
  })");
  std::vector<std::string> names;
  for (const auto& config : sorted_scenario_configs(configs)) names.push_back(config->get_name());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a"}));
}

// Descriptions give this instance's figures and the information suffix.
TEST(ExecutionRequirementsTest, DescribesScenarios) {
  const ScenarioConfigs configs = read(R"({
    "rate": {"executor": "constant-arrival-rate", "rate": 30, "timeUnit": "1m", "duration": "1m", "preAllocatedVUs": 20},
    "rate_max": {"executor": "constant-arrival-rate", "rate": 10, "duration": "1m", "preAllocatedVUs": 20,
                 "maxVUs": 50, "gracefulStop": "0s", "exec": "api", "startTime": "5s"},
    "ramping": {"executor": "ramping-vus", "stages": [{"duration": "10s", "target": 20}, {"duration": "20s", "target": 0}]},
    "ramping_rate": {"executor": "ramping-arrival-rate", "startRate": 5, "preAllocatedVUs": 1, "maxVUs": 4,
                     "stages": [{"duration": "1m", "target": 50}]},
    "constant": {"executor": "constant-vus", "vus": 4, "duration": "45s", "gracefulStop": "0s"}
  })");
  const ExecutionTuple whole;
  // 30 iterations per minute are shown per second, as 0.50. A single figure stands for `maxVUs`
  // when it equals the preallocated count.
  EXPECT_EQ(configs.at("rate")->get_description(whole), "0.50 iterations/s for 1m0s (maxVUs: 20, gracefulStop: 30s)");
  EXPECT_EQ(configs.at("rate_max")->get_description(whole),
            "10.00 iterations/s for 1m0s (maxVUs: 20-50, exec: api, startTime: 5s)");
  // The two stages add up to 10 s + 20 s = 30s, and "up to" gives the highest target.
  EXPECT_EQ(configs.at("ramping")->get_description(whole),
            "Up to 20 looping VUs for 30s over 2 stages (gracefulRampDown: 30s, gracefulStop: 30s)");
  EXPECT_EQ(configs.at("ramping")->get_description(tuple_for("0:1/4", "0,1/4,1/2,1")),
            "Up to 5 looping VUs for 30s over 2 stages (gracefulRampDown: 30s, gracefulStop: 30s)");
  // Half of the peak rate 50 is 25.00; the start rate of 5 does not matter as it is lower. This
  // half gets the one preallocated VU and 2 of the 4 possible ones.
  EXPECT_EQ(configs.at("ramping_rate")->get_description(tuple_for("0:1/2", "0,1/2,1")),
            "Up to 25.00 iterations/s for 1m0s over 1 stages (maxVUs: 1-2, gracefulStop: 30s)");
  // A zero graceful stop is not mentioned, and with nothing else to add the parentheses vanish
  // too.
  EXPECT_EQ(configs.at("constant")->get_description(whole), "4 looping VUs for 45s");
}

}  // namespace
}  // namespace vexa::scenarios
