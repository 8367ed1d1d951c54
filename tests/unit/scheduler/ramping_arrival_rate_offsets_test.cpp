#include "scheduler/ramping_arrival_rate_offsets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "scenarios/execution_segment_sequence.h"
#include "scenarios/execution_tuple.h"

namespace vexa::scheduler {
namespace {

using namespace std::chrono_literals;

constexpr double k_per_second = 1e-9;

std::vector<std::int64_t> all_offsets(RampingArrivalRateOffsets offsets) {
  std::vector<std::int64_t> result;
  while (auto offset = offsets.next()) result.push_back(offset->count());
  return result;
}

scenarios::StripedOffsets whole_test() { return scenarios::ExecutionTuple().striped_offsets(); }

scenarios::ExecutionTuple half(int index) {
  auto sequence = scenarios::parse_execution_segment_sequence("0,1/2,1");
  auto segment = scenarios::parse_execution_segment(index == 0 ? "0:1/2" : "1/2:1");
  return *scenarios::new_execution_tuple(*segment, *sequence);
}

// A constant 10 per second for 1s starts one gap after the start and ends at the stage's end.
TEST(RampingArrivalRateOffsetsTest, ConstantRateStartsOneGapAfterTheStart) {
  auto offsets = all_offsets(RampingArrivalRateOffsets(10 * k_per_second, {{1s, 10 * k_per_second}}, whole_test()));
  ASSERT_EQ(offsets.size(), 10u);
  for (std::size_t index = 0; index < offsets.size(); ++index) {
    EXPECT_NEAR(offsets[index], static_cast<double>((index + 1) * 100'000'000), 10) << index;
  }
}

// A ramp from 0 to 4 per second over 4s puts the i-th start at sqrt(2i) seconds.
TEST(RampingArrivalRateOffsetsTest, LinearRampFollowsTheAreaUnderTheCurve) {
  auto offsets = all_offsets(RampingArrivalRateOffsets(0, {{4s, 4 * k_per_second}}, whole_test()));
  ASSERT_EQ(offsets.size(), 8u);
  for (std::size_t index = 0; index < offsets.size(); ++index) {
    EXPECT_NEAR(offsets[index] / 1e9, std::sqrt(2.0 * static_cast<double>(index + 1)), 1e-6) << index;
  }
}

// Stages at zero start nothing; ramping from 10 to 0 over 2s starts 10, ever sparser.
TEST(RampingArrivalRateOffsetsTest, ZeroStagesAndRampDown) {
  EXPECT_TRUE(all_offsets(RampingArrivalRateOffsets(0, {{1s, 0}, {2s, 0}}, whole_test())).empty());

  auto down = all_offsets(RampingArrivalRateOffsets(10 * k_per_second, {{2s, 0}}, whole_test()));
  ASSERT_EQ(down.size(), 10u);
  std::int64_t previous_gap = down[0];
  for (std::size_t index = 1; index < down.size(); ++index) {
    const std::int64_t gap = down[index] - down[index - 1];
    EXPECT_GT(gap, previous_gap) << index;
    previous_gap = gap;
  }
  EXPECT_LE(down.back(), 2'000'000'000);
}

// Two halves of the test together start at exactly the moments of the whole test.
TEST(RampingArrivalRateOffsetsTest, HalvesInterleaveIntoTheWhole) {
  const std::vector<RateStage> stages = {{1s, 6 * k_per_second}, {2s, 1 * k_per_second}};
  auto whole = all_offsets(RampingArrivalRateOffsets(2 * k_per_second, stages, whole_test()));
  auto first = all_offsets(RampingArrivalRateOffsets(2 * k_per_second, stages, half(0).striped_offsets()));
  auto second = all_offsets(RampingArrivalRateOffsets(2 * k_per_second, stages, half(1).striped_offsets()));
  ASSERT_EQ(first.size() + second.size(), whole.size());
  for (std::size_t index = 0; index < whole.size(); ++index) {
    const auto& part = index % 2 == 0 ? first : second;
    EXPECT_EQ(part[index / 2], whole[index]) << index;
  }
}

}  // namespace
}  // namespace vexa::scheduler
