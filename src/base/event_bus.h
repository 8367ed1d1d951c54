#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

  // Sends the event to every subscriber of its type. The returned function waits until each of
  // them has called the event's done, or fails when the context ends first.
  using WaitFunction = std::function<Status(const Context&)>;
  WaitFunction emit(Event event);

 private:
  Logger& m_logger;
  std::size_t m_buffer;
  std::shared_mutex m_mutex;
  SubscriptionId m_subscription_count = 0;
  std::map<EventType, std::map<SubscriptionId, Channel<Event>>> m_subscribers;
};

}  // namespace vexa::base
