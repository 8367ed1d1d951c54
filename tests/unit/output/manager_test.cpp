#include "output/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "base/manual_ticks.h"
#include "output_test_support.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Journal shared by the fake outputs of one test: who started and stopped, in which order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
};

class FakeOutput : public Output {
 public:
  FakeOutput(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}

  void add_metric_samples(const SampleBatch& batch) override {
    std::lock_guard lock(m_mutex);
    m_batch_sizes.push_back(batch.size());
    m_changed.notify_all();
  }
  std::string description() const override { return m_name; }
  base::Status start() override {
    m_journal.add("start " + m_name);
    if (fail_start) return base::fail("cannot start " + m_name);
    return {};
  }
  base::Status stop() override {
    m_journal.add("stop " + m_name);
    if (fail_stop) return base::fail("cannot stop " + m_name);
    return {};
  }
  void set_test_run_stop_callback(TestRunStopCallback callback) override { stop_test = std::move(callback); }

  // Waits until at least count batches arrived and returns their sizes.
  std::vector<std::size_t> batches_when(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 10s, [&] { return m_batch_sizes.size() >= count; });
    return m_batch_sizes;
  }

  bool fail_start = false;
  bool fail_stop = false;
  TestRunStopCallback stop_test;

 private:
  std::string m_name;
  Journal& m_journal;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::size_t> m_batch_sizes;
};

class ErrorAwareOutput final : public FakeOutput {
 public:
  using FakeOutput::FakeOutput;
  base::Status stop_with_test_error(const std::optional<base::Error>& test_error) override {
    stopped_with = test_error ? test_error->message() : "no error";
    return {};
  }
  std::string stopped_with;
};

struct ManagerFixture : ::testing::Test {
  metrics::Registry registry;
  metrics::Metric* metric = registry.must_new_metric("things", metrics::MetricType::counter);
  Journal journal;
  base::ManualTicks ticks;
  std::shared_ptr<test_support::RecordingLogger> logger = std::make_shared<test_support::RecordingLogger>();
  metrics::SampleQueue queue{16};
};

// Every output gets each batch in creation order; the last batch follows the queue's close and
// the outputs stop in creation order.
TEST_F(ManagerFixture, FansBatchesOutToEveryOutputAndStopsInOrder) {
  auto first = std::make_shared<FakeOutput>("json", journal);
  auto second = std::make_shared<FakeOutput>("csv", journal);
  Manager manager({first, second}, logger, nullptr, ticks.factory());
  ASSERT_TRUE(manager.start(queue));

  ASSERT_TRUE(queue.send(testing::one_sample(metric, registry.root_tag_set(), 1)));
  ASSERT_TRUE(queue.send(testing::one_sample(metric, registry.root_tag_set(), 2)));
  // The queue is far from half full, so nothing wakes the distributor before the tick.
  ticks.tick();
  EXPECT_THAT(first->batches_when(1), ElementsAre(2u));
  ASSERT_TRUE(queue.send(testing::one_sample(metric, registry.root_tag_set(), 3)));
  queue.close();
  manager.wait();
  manager.finish(std::nullopt);

  EXPECT_THAT(first->batches_when(2), ElementsAre(2u, 1u));
  EXPECT_THAT(second->batches_when(2), ElementsAre(2u, 1u));
  EXPECT_THAT(journal.events, ElementsAre("start json", "start csv", "stop json", "stop csv"));
  EXPECT_EQ(logger->lines().front().message, "Starting 2 outputs...");
  EXPECT_EQ(logger->lines().back().message, "Stopping 2 outputs...");
}

// Without samples each tick still delivers an empty batch, and the close one final batch.
TEST_F(ManagerFixture, DeliversEmptyBatchesWithoutSamples) {
  auto output = std::make_shared<FakeOutput>("json", journal);
  Manager manager({output}, logger, nullptr, ticks.factory());
  ASSERT_TRUE(manager.start(queue));
  ticks.tick();
  ticks.tick();
  EXPECT_THAT(output->batches_when(2), ElementsAre(0u, 0u));
  queue.close();
  manager.finish(std::nullopt);
  EXPECT_THAT(output->batches_when(3), ElementsAre(0u, 0u, 0u));
}

// A failed start stops only the outputs started before it, with the start's error; finish then
// stops nothing.
TEST_F(ManagerFixture, FailedStartStopsOnlyTheOutputsBeforeIt) {
  auto first = std::make_shared<ErrorAwareOutput>("first", journal);
  auto broken = std::make_shared<FakeOutput>("broken", journal);
  auto never = std::make_shared<FakeOutput>("never", journal);
  broken->fail_start = true;
  Manager manager({first, broken, never}, logger, nullptr, ticks.factory());
  auto started = manager.start(queue);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "cannot start broken");
  EXPECT_EQ(first->stopped_with, "cannot start broken");
  manager.finish(std::nullopt);
  EXPECT_THAT(journal.events, ElementsAre("start first", "start broken"));
}

// A failing stop is logged with the output's index and the next output is still stopped; an
// output with the ability gets the run's error instead of a plain stop.
TEST_F(ManagerFixture, StopFailureIsLoggedAndTheOthersStillStop) {
  auto broken = std::make_shared<FakeOutput>("broken", journal);
  auto aware = std::make_shared<ErrorAwareOutput>("aware", journal);
  broken->fail_stop = true;
  Manager manager({broken, aware}, logger, nullptr, ticks.factory());
  ASSERT_TRUE(manager.start(queue));
  queue.close();
  manager.finish(base::Error("thresholds crossed"));
  manager.finish(std::nullopt);

  EXPECT_THAT(journal.events, ElementsAre("start broken", "start aware", "stop broken"));
  EXPECT_EQ(aware->stopped_with, "thresholds crossed");
  const auto errors = logger->lines(base::LogLevel::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Stopping output 0 failed");
  EXPECT_EQ(errors[0].field("error"), "cannot stop broken");
}

// An output's stop demand reaches the run with exit code 105 and the output-error abort reason,
// unless the output attached its own code.
TEST_F(ManagerFixture, OutputStopDemandCarriesExitCode105) {
  auto output = std::make_shared<FakeOutput>("cloud", journal);
  std::vector<base::Error> demands;
  Manager manager(
      {output}, logger, [&](const base::Error& error) { demands.push_back(error); }, ticks.factory());
  ASSERT_TRUE(manager.start(queue));
  ASSERT_TRUE(output->stop_test);

  output->stop_test(base::Error("the service refused the test"));
  output->stop_test(base::Error("own code").with_exit_code_if_none(base::ExitCode::cloud_test_failed));
  ASSERT_EQ(demands.size(), 2u);
  EXPECT_EQ(demands[0].message(), "the service refused the test");
  EXPECT_EQ(demands[0].exit_code(), base::ExitCode::aborted_externally);
  EXPECT_EQ(demands[0].abort_reason(), base::AbortReason::output_error);
  EXPECT_EQ(demands[1].exit_code(), base::ExitCode::cloud_test_failed);
  queue.close();
  manager.finish(std::nullopt);
}

// After finish, a producer waiting for room on a full queue is released instead of hanging,
// and what was queued still reaches the outputs.
TEST_F(ManagerFixture, ProducerIsNotBlockedAfterFinish) {
  auto output = std::make_shared<FakeOutput>("json", journal);
  metrics::SampleQueue small_queue(1);
  Manager manager({output}, logger, nullptr, ticks.factory());
  // A slow consumer is simulated by not starting distribution until the queue is full.
  ASSERT_TRUE(small_queue.send(testing::one_sample(metric, registry.root_tag_set(), 1)));
  auto producer = std::async(std::launch::async, [&] {
    bool accepted = true;
    for (int i = 0; i < 1000 && accepted; ++i) {
      accepted = metrics::push_if_not_done(base::Context::background(), small_queue,
                                           testing::one_sample(metric, registry.root_tag_set(), 2));
    }
    return accepted;
  });
  ASSERT_TRUE(manager.start(small_queue));
  manager.finish(std::nullopt);
  ASSERT_EQ(producer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(producer.get());
  std::size_t delivered = 0;
  for (auto size : output->batches_when(1)) delivered += size;
  EXPECT_GE(delivered, 1u);
}

}  // namespace
}  // namespace vexa::output
