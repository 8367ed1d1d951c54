#include "base/event_bus.h"

#include <fmt/format.h>

#include <memory>
#include <set>
#include <stdexcept>

namespace vexa::base {

std::string event_type_name(EventType type) {
  switch (type) {
    case EventType::init: return "Init";
    case EventType::test_start: return "TestStart";
    case EventType::test_end: return "TestEnd";
    case EventType::iter_start: return "IterStart";
    case EventType::iter_end: return "IterEnd";
    case EventType::exit: return "Exit";
  }
  return fmt::format("Type({})", static_cast<int>(type));
}

EventBus::EventBus(Logger& logger, std::size_t buffer) : m_logger(logger), m_buffer(buffer) {}

EventBus::~EventBus() { unsubscribe_all(); }

std::pair<SubscriptionId, Channel<Event>> EventBus::subscribe(const std::vector<EventType>& types) {
  if (types.empty()) throw std::logic_error("must subscribe to at least 1 event type");
  std::unique_lock lock(m_mutex);
  const SubscriptionId id = ++m_subscription_count;
  Channel<Event> queue(m_buffer);
  std::string names;
  for (EventType type : types) {
    m_subscribers[type].emplace(id, queue);
    names += (names.empty() ? "" : " ") + event_type_name(type);
  }
  m_logger.debug("Created event subscription",
                 {{"subscriptionID", static_cast<std::int64_t>(id)}, {"events", "[" + names + "]"}});
  return {id, queue};
}

void EventBus::unsubscribe(SubscriptionId id) {
  std::unique_lock lock(m_mutex);
  bool removed = false;
  for (auto& [type, subscribers] : m_subscribers) {
    auto found = subscribers.find(id);
    if (found == subscribers.end()) continue;
    found->second.close();
    subscribers.erase(found);
    removed = true;
  }
  if (removed) m_logger.debug("Removed event subscription", {{"subscriptionID", static_cast<std::int64_t>(id)}});
}

void EventBus::unsubscribe_all() {
  std::unique_lock lock(m_mutex);
  std::set<SubscriptionId> ids;
  for (auto& [type, subscribers] : m_subscribers) {
    for (auto& [id, queue] : subscribers) {
      queue.close();
      ids.insert(id);
    }
  }
  m_subscribers.clear();
  if (!ids.empty()) {
    m_logger.debug("Removed all event subscriptions", {{"subscriptions", static_cast<std::int64_t>(ids.size())}});
  }
}

EventBus::WaitFunction EventBus::emit(Event event) {
  // Copy the queues under the lock and send without it: a send can wait on a full subscriber,
  // and holding the lock then would block that subscriber's unsubscribe forever.
  std::vector<Channel<Event>> queues;
  {
    std::shared_lock lock(m_mutex);
    auto found = m_subscribers.find(event.type);
    if (found == m_subscribers.end() || found->second.empty()) {
      return [](const Context&) -> Status { return {}; };
    }
    for (auto& [id, queue] : found->second) queues.push_back(queue);
  }

  // Room for every token, so a late done() never blocks the subscriber that calls it.
  Channel<bool> completions(std::max(m_buffer, queues.size()));
  auto original_done = std::move(event.done);
  event.done = [completions, original_done]() mutable {
    if (original_done) original_done();
    completions.send(true);
  };

  for (auto& queue : queues) {
    // A subscriber that left meanwhile will never answer; count it as done.
    if (!queue.send(event)) completions.send(true);
  }
  m_logger.trace("Emitted event", {{"subscribers", static_cast<std::int64_t>(queues.size())},
                                   {"event", event_type_name(event.type)}});

  const std::size_t expected = queues.size();
  const std::string type_name = event_type_name(event.type);
  return [completions, expected, type_name](const Context& context) mutable -> Status {
    for (std::size_t received = 0; received < expected; ++received) {
      if (!completions.receive(context)) {
        return fail(fmt::format("context is done before all '{}' events were processed", type_name));
      }
    }
    completions.close();
    return {};
  };
}

}  // namespace vexa::base
