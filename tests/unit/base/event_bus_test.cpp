#include "base/event_bus.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexa::base {
namespace {

using namespace std::chrono_literals;

// Emitting an event nobody subscribed to returns at once with a wait that succeeds.
TEST(EventBus, NobodySubscribed) {
  NullLogger logger;
  EventBus bus(logger);
  auto [id, queue] = bus.subscribe({EventType::exit});
  auto wait = bus.emit(Event{EventType::init, {}, {}});
  EXPECT_TRUE(wait(Context::background()).has_value());
  EXPECT_EQ(queue.size(), 0u);
}

// The wait ends once every subscriber called done, and the event's own done runs for each.
TEST(EventBus, WaitsForEverySubscriber) {
  NullLogger logger;
  EventBus bus(logger);
  auto [first_id, first] = bus.subscribe({EventType::test_start, EventType::test_end});
  auto [second_id, second] = bus.subscribe({EventType::test_start});
  std::atomic<int> original_done{0};
  auto wait = bus.emit(Event{EventType::test_start, {}, [&] { ++original_done; }});

  std::thread subscriber([queue = first]() mutable {
    auto event = queue.receive();
    EXPECT_EQ(event->type, EventType::test_start);
    event->done();
  });
  auto event = second.receive();
  event->done();
  EXPECT_TRUE(wait(Context::background().with_timeout(10s)).has_value());
  subscriber.join();
  EXPECT_EQ(original_done.load(), 2);
  EXPECT_EQ(event_type_name(EventType::test_end), "TestEnd");
  EXPECT_EQ(event_type_name(static_cast<EventType>(9)), "Type(9)");
}

// A subscriber that never answers makes the wait fail when its context ends.
TEST(EventBus, SilentSubscriberFailsWhenContextEnds) {
  NullLogger logger;
  EventBus bus(logger);
  auto [id, queue] = bus.subscribe({EventType::iter_start});
  auto wait = bus.emit(Event{EventType::iter_start, IterData{.iteration = 3, .vu_id = 7, .scenario_name = "s"}, {}});
  auto result = wait(Context::background().with_timeout(20ms));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "context is done before all 'IterStart' events were processed");
  EXPECT_EQ(std::get<IterData>(queue.receive()->data).vu_id, 7u);
}

// An emitter blocked on a full subscriber queue does not stop that subscriber from unsubscribing.
TEST(EventBus, UnsubscribeWhileEmitterBlocked) {
  NullLogger logger;
  EventBus bus(logger, 1);
  auto [id, queue] = bus.subscribe({EventType::iter_end});
  bus.emit(Event{EventType::iter_end, {}, {}});
  std::thread emitter([&] { bus.emit(Event{EventType::iter_end, {}, {}}); });
  std::this_thread::sleep_for(10ms);
  bus.unsubscribe(id);
  emitter.join();
  EXPECT_TRUE(queue.is_closed());
}

// Subscribing to no type is a programming error.
TEST(EventBus, SubscribeWithoutTypesIsAnError) {
  NullLogger logger;
  EventBus bus(logger);
  EXPECT_THROW(bus.subscribe({}), std::logic_error);
}

// The lock-free subscriber check follows subscribing, unsubscribing and removing everything.
TEST(EventBus, HasSubscribersFollowsSubscriptions) {
  NullLogger logger;
  EventBus bus(logger);
  EXPECT_FALSE(bus.has_subscribers(EventType::iter_start));
  auto [first, first_queue] = bus.subscribe({EventType::iter_start, EventType::iter_end});
  auto [second, second_queue] = bus.subscribe({EventType::iter_start});
  bus.unsubscribe(first);
  EXPECT_TRUE(bus.has_subscribers(EventType::iter_start));
  EXPECT_FALSE(bus.has_subscribers(EventType::iter_end));
  EXPECT_EQ(bus.publish(Event{EventType::iter_end, {}, {}}), nullptr);
  bus.unsubscribe_all();
  EXPECT_FALSE(bus.has_subscribers(EventType::iter_start));
  EXPECT_TRUE(second_queue.is_closed());
}

// With a room wait, a full subscriber queue is retried instead of blocking; a subscriber given up
// never sees the event and so never completes it, while the one with room does its part.
TEST(EventBus, PublishRetriesFullQueuesThroughTheRoomWait) {
  NullLogger logger;
  EventBus bus(logger, 1);
  auto [full_id, full] = bus.subscribe({EventType::iter_start});
  auto [free_id, free] = bus.subscribe({EventType::iter_start});
  ASSERT_TRUE(full.try_send(Event{EventType::iter_start, {}, {}}));

  int room_waits = 0;
  auto completion = bus.publish(Event{EventType::iter_start, {}, {}}, [&] {
    // Make room once: the retried send then goes through.
    if (++room_waits == 1) full.try_receive();
    return true;
  });
  ASSERT_NE(completion, nullptr);
  EXPECT_EQ(room_waits, 1);
  free.try_receive()->done();
  EXPECT_FALSE(completion->complete());
  full.try_receive()->done();
  EXPECT_TRUE(completion->complete());

  ASSERT_TRUE(full.try_send(Event{EventType::iter_start, {}, {}}));
  auto given_up = bus.publish(Event{EventType::iter_start, {}, {}}, [] { return false; });
  free.try_receive()->done();
  EXPECT_FALSE(given_up->complete());
  EXPECT_EQ(given_up->unfinished_error().message(), "context is done before all 'IterStart' events were processed");
}

// The completion callback runs once: at the last answer, or at once when every answer already came.
TEST(EventBus, CompletionCallbackRunsOnce) {
  EventCompletion completion(EventType::exit, 2);
  int calls = 0;
  completion.on_complete([&] { ++calls; });
  completion.count_done();
  EXPECT_EQ(calls, 0);
  completion.count_done();
  completion.count_done();
  EXPECT_EQ(calls, 1);
  completion.on_complete([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(completion.wait(Context::background()).has_value());
}

}  // namespace
}  // namespace vexa::base
