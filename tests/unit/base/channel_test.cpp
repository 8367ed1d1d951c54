#include "base/channel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vexa::base {
namespace {

// A closed channel refuses sends but still hands out what it holds, then reports the end.
TEST(Channel, CloseDrainsThenEnds) {
  Channel<int> channel(2);
  EXPECT_TRUE(channel.try_send(1));
  EXPECT_TRUE(channel.try_send(2));
  EXPECT_FALSE(channel.try_send(3));
  EXPECT_TRUE(channel.close());
  EXPECT_FALSE(channel.close());
  EXPECT_FALSE(channel.send(4));
  EXPECT_EQ(channel.receive(), 1);
  EXPECT_EQ(channel.receive(), 2);
  EXPECT_EQ(channel.receive(), std::nullopt);
}

// A sender blocked on a full queue and a receiver on an empty one both give up when their context ends.
TEST(Channel, BlockedCallsEndWithContext) {
  Channel<int> full(1);
  ASSERT_TRUE(full.send(1));
  Context context = Context::background().with_cancel();
  bool sent = true;
  std::optional<int> received = 0;
  Channel<int> empty(1);
  std::thread sender([&] { sent = full.send(2, context); });
  std::thread receiver([&] { received = empty.receive(context); });
  context.cancel();
  sender.join();
  receiver.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(received, std::nullopt);
}

// Values cross threads in order with a bounded buffer.
TEST(Channel, ProducerConsumerKeepsOrder) {
  Channel<int> channel(4);
  std::thread producer([&] {
    for (int value = 0; value < 1000; ++value) channel.send(value);
    channel.close();
  });
  int expected = 0;
  while (auto value = channel.receive()) EXPECT_EQ(*value, expected++);
  producer.join();
  EXPECT_EQ(expected, 1000);
}

// A receiver that asked to be woken in batches is woken once enough values wait, and at the close
// for the rest; nothing is stranded.
TEST(Channel, BatchedWakeUpsDeliverEverything) {
  Channel<int> channel(8);
  channel.wake_receivers_at(3);
  std::promise<void> first_received;
  std::thread consumer([&] {
    EXPECT_EQ(channel.receive(), 1);
    first_received.set_value();
    EXPECT_EQ(channel.receive(), 2);
    EXPECT_EQ(channel.receive(), 3);
    EXPECT_EQ(channel.receive(), 4);
    EXPECT_EQ(channel.receive(), std::nullopt);
  });
  for (int value = 1; value <= 3; ++value) ASSERT_TRUE(channel.send(value));
  // Three values reach the threshold: the consumer must be woken without a close.
  first_received.get_future().wait();
  ASSERT_TRUE(channel.send(4));
  channel.close();
  consumer.join();
}

}  // namespace
}  // namespace vexa::base
