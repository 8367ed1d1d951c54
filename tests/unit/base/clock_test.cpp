#include "base/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vexa::base {
namespace {

using namespace std::chrono_literals;

// A simulated clock moves only when advanced, its two times together, also from many threads.
TEST(ClockTest, SimClockAdvancesBothTimes) {
  SimClock clock;
  const Clock::TimePoint start = clock.now();
  EXPECT_EQ(clock.wall_now(), SimClock::k_default_wall_start);

  clock.advance(10s);
  EXPECT_EQ(clock.now() - start, 10s);
  EXPECT_EQ(clock.wall_now() - SimClock::k_default_wall_start, 10s);

  std::vector<std::jthread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&clock] {
      for (int step = 0; step < 1000; ++step) clock.advance(1ms);
    });
  }
  threads.clear();
  EXPECT_EQ(clock.now() - start, 14s);
}

}  // namespace
}  // namespace vexa::base
