/*
 * Checks that the paths run for each metric sample do not touch the heap once they are warm. Each
 * test first does the work that is allowed to allocate, then builds an AllocationCounter and
 * repeats the work, expecting a count of zero. Where the counter is declared therefore decides
 * what is measured.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "allocation_counter.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "metrics/sink.h"
#include "metrics/tags_and_meta.h"

namespace vexa::metrics {
namespace {

using testing::AllocationCounter;

class HotPathAllocationTest : public ::testing::Test {
 protected:
  // Members are initialised in the order declared, so the registry has to stay ahead of the
  // metrics and the root tag set made from it.
  Registry registry;
  BuiltinMetrics builtin = register_builtin_metrics(registry);
  TagSet root = registry.root_tag_set();
  SampleTime now = SampleTime(std::chrono::seconds(1700000000));
};

// The counter itself notices allocations, so a zero below means something.
TEST_F(HotPathAllocationTest, CounterSeesAllocations) {
  AllocationCounter counter;
  // One int on the heap is one call of operator new, hence exactly 1.
  auto owned = std::make_unique<int>(3);
  EXPECT_EQ(counter.count(), 1U);
}

// Rebuilding an already seen tag combination and making samples from it allocates nothing.
TEST_F(HotPathAllocationTest, BuildingSampleWithKnownTagsDoesNotAllocate) {
  auto build = [&](double value) {
    const TagSet tags =
        root.with("method", "GET").with("url", "http://127.0.0.1/x").with("status", "200").with("proto", "HTTP/1.1");
    return Sample(TimeSeries{builtin.http_req_duration, tags}, now, value);
  };
  // Warms up: the tag sets along the chain are created here, before counting starts.
  const Sample first = build(1);

  AllocationCounter counter;
  const Sample second = build(2);
  const Sample third = build(3);
  EXPECT_EQ(counter.count(), 0U);
  // Equal series show that the rebuilt tags are the same combination, not merely that building
  // them was cheap.
  EXPECT_EQ(second.time_series, first.time_series);
  EXPECT_EQ(third.time_series, first.time_series);
}

// A VU's working tags and metadata reach samples without copying once the values repeat.
TEST_F(HotPathAllocationTest, TagsAndMetaReuseInternedSetsAndSharedMetadata) {
  TagsAndMeta working{root, nullptr};
  const SystemTagSet enabled(SystemTagSet::k_default_bits | k_metadata_system_tags);
  working.set_system_tag_or_meta_if_enabled(&enabled, SystemTag::scenario, "default");
  working.set_system_tag_or_meta_if_enabled(&enabled, SystemTag::vu, "1");
  working.set_tag("status", "200");
  // Setting and deleting the tag beforehand makes both tag combinations known, so setting it again
  // below leads back to one already seen.
  working.delete_tag("status");

  AllocationCounter counter;
  working.set_tag("status", "200");
  working.set_system_tag_or_meta_if_enabled(&enabled, SystemTag::scenario, "default");
  const Sample first(TimeSeries{builtin.iterations, working.tags}, now, 1, working.shared_metadata());
  const Sample second(TimeSeries{builtin.iteration_duration, working.tags}, now, 10, working.shared_metadata());
  EXPECT_EQ(counter.count(), 0U);
  EXPECT_EQ(first.metadata, second.metadata);
}

// Adding to a sink whose storage has room allocates nothing.
TEST_F(HotPathAllocationTest, SinkAddsDoNotAllocate) {
  // Built ahead of the counter, so that only the sinks' own work is measured.
  const Sample sample(TimeSeries{builtin.http_reqs, root}, now, 1);
  CounterSink counter_sink;
  GaugeSink gauge_sink;
  RateSink rate_sink;
  AllocationCounter counter;
  for (int index = 0; index < 100; ++index) {
    counter_sink.add(sample);
    gauge_sink.add(sample);
    rate_sink.add(sample);
  }
  EXPECT_EQ(counter.count(), 0U);
}

}  // namespace
}  // namespace vexa::metrics
