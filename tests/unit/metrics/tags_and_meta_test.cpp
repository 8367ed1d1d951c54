#include "metrics/tags_and_meta.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/context.h"
#include "metrics/registry.h"
#include "metrics/sample_queue.h"

namespace vexa::metrics {
namespace {

class TagsAndMetaTest : public ::testing::Test {
 protected:
  Registry registry;
  TagSet root = registry.root_tag_set();
};

// iter and vu go to the metadata and leave the tags alone; other system tags become tags.
TEST_F(TagsAndMetaTest, SystemTagsGoToTagsOrMetadata) {
  TagsAndMeta working{root, nullptr};
  working.set_system_tag_or_meta(SystemTag::vu, "3");
  EXPECT_EQ(working.tags, root);
  ASSERT_NE(working.metadata, nullptr);
  EXPECT_EQ(working.metadata->at("vu"), "3");
  working.set_system_tag_or_meta(SystemTag::status, "200");
  EXPECT_EQ(working.tags, root.with("status", "200"));
  EXPECT_EQ(working.metadata->size(), 1U);
}

// The enabled variant does nothing without a set or when the set lacks the tag.
TEST_F(TagsAndMetaTest, EnabledVariantChecksTheSet) {
  TagsAndMeta working{root, nullptr};
  working.set_system_tag_or_meta_if_enabled(nullptr, SystemTag::status, "200");
  const auto defaults = SystemTagSet::default_set();
  working.set_system_tag_or_meta_if_enabled(&defaults, SystemTag::iter, "7");
  EXPECT_EQ(working.tags, root);
  EXPECT_EQ(working.metadata, nullptr);
  working.set_system_tag_or_meta_if_enabled(&defaults, SystemTag::method, "GET");
  EXPECT_EQ(working.tags.get("method"), "GET");
}

// Metadata already handed to a sample is copied before it changes; deleting without a map is harmless.
TEST_F(TagsAndMetaTest, MetadataSharedWithSamplesStaysUnchanged) {
  TagsAndMeta working{root, nullptr};
  working.delete_metadata("nothing");
  EXPECT_EQ(working.metadata, nullptr);
  working.set_metadata("iter", "1");
  const SharedMetadata handed = working.shared_metadata();
  working.set_metadata("iter", "2");
  working.delete_metadata("iter");
  EXPECT_EQ(handed->at("iter"), "1");
  EXPECT_TRUE(working.metadata->empty());
  working.set_tag("a", "1");
  working.delete_tag("a");
  EXPECT_EQ(working.tags, root);
}

// A clone has its own metadata map and shares the immutable tag set; no map stays no map.
TEST_F(TagsAndMetaTest, CloneCopiesMetadata) {
  TagsAndMeta working{root.with("a", "1"), nullptr};
  EXPECT_EQ(working.clone().metadata, nullptr);
  working.set_metadata("vu", "1");
  TagsAndMeta copy = working.clone();
  EXPECT_EQ(copy.tags, working.tags);
  ASSERT_NE(copy.metadata, nullptr);
  EXPECT_NE(copy.metadata, working.metadata);
  copy.set_metadata("vu", "2");
  EXPECT_EQ(working.metadata->at("vu"), "1");
}

// Containers hand out their samples, tags and time.
TEST_F(TagsAndMetaTest, ContainersExposeSamples) {
  Metric* metric = registry.new_metric("custom", MetricType::counter).value();
  const SampleTime time(std::chrono::seconds(5));
  const TagSet tags = root.with("k", "v");
  const Sample sample(TimeSeries{metric, tags}, time, 2);
  ASSERT_EQ(sample.sample_list().size(), 1U);
  EXPECT_EQ(&sample.sample_list()[0], &sample);
  EXPECT_EQ(sample.shared_tags(), tags);
  EXPECT_EQ(sample.shared_time(), time);
  const ConnectedSamples connected({sample, sample}, tags, time);
  EXPECT_EQ(connected.sample_list().size(), 2U);
  EXPECT_EQ(connected.shared_tags(), tags);
  const Samples plain({sample});
  EXPECT_EQ(plain.sample_list()[0].value, 2);
}

// Pushing refuses a done context without sending, and otherwise sends.
TEST_F(TagsAndMetaTest, PushIfNotDone) {
  SampleQueue queue(1);
  auto context = base::Context::background().with_cancel();
  auto container = std::make_shared<const Samples>();
  EXPECT_TRUE(push_if_not_done(context, queue, container));
  EXPECT_EQ(queue.size(), 1U);
  context.cancel();
  EXPECT_FALSE(push_if_not_done(context, queue, container));
  EXPECT_EQ(queue.size(), 1U);
}

// A producer waiting for room is released with false when its context ends.
TEST_F(TagsAndMetaTest, PushWaitingForRoomEndsWithContext) {
  SampleQueue queue(1);
  auto context = base::Context::background().with_cancel();
  ASSERT_TRUE(push_if_not_done(context, queue, std::make_shared<const Samples>()));
  bool pushed = true;
  std::thread producer([&] { pushed = push_if_not_done(context, queue, std::make_shared<const Samples>()); });
  context.cancel();
  producer.join();
  EXPECT_FALSE(pushed);
}

}  // namespace
}  // namespace vexa::metrics
