#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"

namespace vexa::base {

// The phases a test run announces to extensions.
enum class EventType : std::uint8_t { init = 1, test_start = 2, test_end = 3, iter_start = 4, iter_end = 5, exit = 6 };

// "Init", "TestStart", ...; any other value prints as "Type(N)".
std::string event_type_name(EventType type);

struct IterData {
  std::int64_t iteration = 0;
  std::uint64_t vu_id = 0;
  std::string scenario_name;
  std::optional<Error> error;
};

struct ExitData {
  std::optional<Error> error;
};

struct Event {
  EventType type;
  std::variant<std::monostate, IterData, ExitData> data;
  // Called by each subscriber when it has finished with the event.
  std::function<void()> done;
};

using SubscriptionId = std::uint64_t;

// The subscribers' answers to one emitted event: complete once each of them called its done.
// Shared by the emitter and the wrapped done functions, so a late answer never touches a freed wait.
class EventCompletion {
 public:
  EventCompletion(EventType type, std::size_t expected) : m_type(type), m_remaining(expected) {}

  // One subscriber finished (or left without answering); answers beyond the expected count are ignored.
  void count_done();
  bool complete() const { return m_remaining.load(std::memory_order_acquire) == 0; }
  // Blocks the calling thread until complete, or fails when the context ends first.
  Status wait(const Context& context);
  // Calls `callback` once when complete: at once on this thread when it already is, else on the
  // thread of the last answer. Replaces an earlier callback; an empty one clears it. Must not block.
  void on_complete(std::function<void()> callback);
  // "context is done before all '%s' events were processed".
  Error unfinished_error() const;

 private:
  const EventType m_type;
  std::atomic<std::size_t> m_remaining;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::function<void()> m_on_complete;
};

// Delivers run events to subscribers, each with its own bounded queue shared by all its types.
class EventBus {
 public:
  static constexpr std::size_t k_default_buffer = 100;

  explicit EventBus(Logger& logger, std::size_t buffer = k_default_buffer);
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Subscribing to no type is a programming error.
  std::pair<SubscriptionId, Channel<Event>> subscribe(const std::vector<EventType>& types);
  void unsubscribe(SubscriptionId id);
  void unsubscribe_all();

  // Whether anyone may have subscribed to the type now; one atomic read, no lock, so emitters on a
  // hot path can skip building an event nobody receives. Types beyond the known ones always say yes.
  bool has_subscribers(EventType type) const {
    const auto index = static_cast<std::size_t>(type);
    return index >= m_counts.size() || m_counts[index].load(std::memory_order_acquire) > 0;
  }

  // Sends the event to every subscriber of its type. The returned function waits until each of
  // them has called the event's done, or fails when the context ends first.
  using WaitFunction = std::function<Status(const Context&)>;
  WaitFunction emit(Event event);

  // Waits until a full subscriber queue may have room; false gives that subscriber up.
  using RoomWait = std::function<bool()>;
  // emit's work without the wait function: null when nobody subscribed to the type. With a
  // `wait_for_room`, a full subscriber queue is retried after each call of it instead of blocking
  // the thread on the send (a VU parks there); a subscriber given up counts as never answering.
  std::shared_ptr<EventCompletion> publish(Event event, const RoomWait& wait_for_room = {});

 private:
  // Indexed by the type's value; the six known types fit.
  static constexpr std::size_t k_type_slots = 8;

  Logger& m_logger;
  std::size_t m_buffer;
  std::shared_mutex m_mutex;
  SubscriptionId m_subscription_count = 0;
  std::map<EventType, std::map<SubscriptionId, Channel<Event>>> m_subscribers;
  // Subscriptions per type, written under the write lock.
  std::array<std::atomic<std::uint32_t>, k_type_slots> m_counts{};
};

}  // namespace vexa::base
