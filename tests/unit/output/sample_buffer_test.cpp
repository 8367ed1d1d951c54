/*
 * Checks that a buffer between a sample producer and a consumer keeps batches in arrival order,
 * flattens them into one batch, and gives each sample out once.
 */
#include "output/sample_buffer.h"

#include <gtest/gtest.h>

#include "output_test_support.h"

namespace vexa::output {
namespace {

// The buffer hands out everything added, in order, and nothing when empty.
TEST(SampleBufferTest, TakesEverythingAddedInOrder) {
  metrics::Registry registry;
  auto* metric = registry.must_new_metric("things", metrics::MetricType::counter);
  SampleBuffer buffer;
  EXPECT_TRUE(buffer.get_buffered_samples().empty());
  buffer.add_metric_samples({});
  EXPECT_TRUE(buffer.get_buffered_samples().empty());

  // Three different values tell the samples apart, so the comparisons below would catch swapped
  // batches.
  const SampleBatch first = {testing::one_sample(metric, registry.root_tag_set(), 1),
                             testing::one_sample(metric, registry.root_tag_set(), 2)};
  const SampleBatch second = {testing::one_sample(metric, registry.root_tag_set(), 3)};
  buffer.add_metric_samples(first);
  buffer.add_metric_samples(second);
  const SampleBatch taken = buffer.get_buffered_samples();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], first[0]);
  EXPECT_EQ(taken[2], second[0]);
  // The take above emptied the buffer, so a second one finds nothing.
  EXPECT_TRUE(buffer.get_buffered_samples().empty());
}

}  // namespace
}  // namespace vexa::output
