#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "output/periodic_flusher.h"
#include "output/sample_buffer.h"
#include "output/ticker.h"
#include "output_test_support.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;

// A period of zero or less is refused with the period in duration notation.
TEST(PeriodicFlusherTest, RefusesPeriodsThatAreNotPositive) {
  for (auto period : {base::Duration(0), base::Duration(-1500ms)}) {
    auto flusher = PeriodicFlusher::start(period, [] {});
    ASSERT_FALSE(flusher);
    EXPECT_EQ(flusher.error().message(),
              "metric flush period should be positive but was " + base::format_duration(period));
  }
}

// Every tick flushes once; stopping twice returns both times after exactly one final flush.
TEST(PeriodicFlusherTest, FlushesOnTicksAndOnceMoreOnStop) {
  ManualTicks ticks;
  std::mutex mutex;
  std::condition_variable flushed;
  int flushes = 0;
  auto flusher = PeriodicFlusher::start(
      1s,
      [&] {
        std::lock_guard lock(mutex);
        ++flushes;
        flushed.notify_all();
      },
      ticks.factory());
  ASSERT_TRUE(flusher);
  ticks.tick();
  ticks.tick();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(flushed.wait_for(lock, 10s, [&] { return flushes == 2; }));
  }
  (*flusher)->stop();
  EXPECT_EQ(flushes, 3);
  (*flusher)->stop();
  EXPECT_EQ(flushes, 3);
}

// Concurrent stops all wait for the one final flush.
TEST(PeriodicFlusherTest, ConcurrentStopsShareTheFinalFlush) {
  ManualTicks ticks;
  std::atomic<int> flushes = 0;
  auto flusher = PeriodicFlusher::start(
      1s, [&] { ++flushes; }, ticks.factory());
  ASSERT_TRUE(flusher);
  std::vector<std::thread> stoppers;
  std::atomic<int> seen_after_stop = 0;
  for (int i = 0; i < 4; ++i) {
    stoppers.emplace_back([&] {
      (*flusher)->stop();
      seen_after_stop += flushes.load();
    });
  }
  for (auto& stopper : stoppers) stopper.join();
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(seen_after_stop, 4);
}

// The buffer hands out everything added, in order, and nothing when empty.
TEST(SampleBufferTest, TakesEverythingAddedInOrder) {
  metrics::Registry registry;
  auto* metric = registry.must_new_metric("things", metrics::MetricType::counter);
  SampleBuffer buffer;
  EXPECT_TRUE(buffer.get_buffered_samples().empty());
  buffer.add_metric_samples({});
  EXPECT_TRUE(buffer.get_buffered_samples().empty());

  const SampleBatch first = {testing::one_sample(metric, registry.root_tag_set(), 1),
                             testing::one_sample(metric, registry.root_tag_set(), 2)};
  const SampleBatch second = {testing::one_sample(metric, registry.root_tag_set(), 3)};
  buffer.add_metric_samples(first);
  buffer.add_metric_samples(second);
  const SampleBatch taken = buffer.get_buffered_samples();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], first[0]);
  EXPECT_EQ(taken[2], second[0]);
  EXPECT_TRUE(buffer.get_buffered_samples().empty());
}

}  // namespace
}  // namespace vexa::output
