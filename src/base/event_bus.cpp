/*
 * Hands each published event to the queues of the subscribers to its type and tracks when they
 * have all answered. publish wraps the event's done function so that each call counts down one
 * shared EventCompletion, which a caller can wait on or attach a callback to. A subscriber must
 * therefore call done once for every event it takes, or the completion stays open. The subscriber
 * maps change under the exclusive lock, while publish reads them under the shared one.
 */
#include "base/event_bus.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "base/message_format.h"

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
  // Reached only by a value cast from outside the enumeration.
  return fmt::format("Type({})", static_cast<int>(type));
}

void EventCompletion::count_done() {
  std::size_t remaining = m_remaining.load(std::memory_order_acquire);
  do {
    // Surplus calls stop here instead of wrapping the counter round to a huge number.
    if (remaining == 0) return;
  } while (!m_remaining.compare_exchange_weak(remaining, remaining - 1, std::memory_order_acq_rel));
  // Holds the count from before the decrement, so only the call that took it from 1 to 0 goes on
  // to wake the waiters.
  if (remaining != 1) return;
  std::function<void()> callback;
  {
    // Taking the lock orders the wake-up after a waiter's check of complete().
    std::lock_guard lock(m_mutex);
    // Moved out under the lock but called after its release, so that the callback may use this
    // object without a deadlock.
    callback = std::move(m_on_complete);
    m_on_complete = nullptr;
  }
  m_changed.notify_all();
  if (callback) callback();
}

Status EventCompletion::wait(const Context& context) {
  if (complete()) return {};
  // Registered before the lock is taken: on a context that has already ended, the callback runs at
  // once on this thread and locks the same mutex.
  const auto wake_up = context.on_done([this] {
    { std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
  });
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return complete() || context.is_done(); });
  }
  context.remove_on_done(wake_up);
  // Completion wins when the context ended as well.
  if (complete()) return {};
  return fail(unfinished_error());
}

void EventCompletion::on_complete(std::function<void()> callback) {
  {
    std::lock_guard lock(m_mutex);
    // Checked under the lock that count_done takes after reaching zero. Either the callback is
    // stored in time for count_done to collect it, or completion is seen here and it runs at once
    // on this thread. There is one slot, so a later callback replaces an earlier one.
    if (!complete()) {
      m_on_complete = std::move(callback);
      return;
    }
    m_on_complete = nullptr;
  }
  if (callback) callback();
}

Error EventCompletion::unfinished_error() const {
  return Error(format_message("context is done before all '%s' events were processed", event_type_name(m_type)));
}

EventBus::EventBus(Logger& logger, std::size_t buffer) : m_logger(logger), m_buffer(buffer) {}

EventBus::~EventBus() { unsubscribe_all(); }

std::pair<SubscriptionId, Channel<Event>> EventBus::subscribe(const std::vector<EventType>& types) {
  if (types.empty()) throw std::logic_error("must subscribe to at least 1 event type");
  std::unique_lock lock(m_mutex);
  const SubscriptionId id = ++m_subscription_count;
  // One queue serves all the types of a subscription, so its events arrive through a single
  // channel.
  Channel<Event> queue(m_buffer);
  std::string names;
  for (EventType type : types) {
    // A type listed twice is already in the map; skipping it keeps the count in step with the map.
    if (!m_subscribers[type].emplace(id, queue).second) continue;
    if (const auto index = static_cast<std::size_t>(type); index < m_counts.size()) m_counts[index].fetch_add(1);
    names += (names.empty() ? "" : " ") + event_type_name(type);
  }
  m_logger.debug("Created event subscription",
                 {{"subscriptionID", static_cast<std::int64_t>(id)}, {"events", "[" + names + "]"}});
  return {id, queue};
}

void EventBus::unsubscribe(SubscriptionId id) {
  std::unique_lock lock(m_mutex);
  bool removed = false;
  // The search covers every type, because one id can be registered under several. An unknown id
  // changes nothing and logs nothing.
  for (auto& [type, subscribers] : m_subscribers) {
    auto found = subscribers.find(id);
    if (found == subscribers.end()) continue;
    found->second.close();
    subscribers.erase(found);
    if (const auto index = static_cast<std::size_t>(type); index < m_counts.size()) m_counts[index].fetch_sub(1);
    removed = true;
  }
  if (removed) m_logger.debug("Removed event subscription", {{"subscriptionID", static_cast<std::int64_t>(id)}});
}

void EventBus::unsubscribe_all() {
  std::unique_lock lock(m_mutex);
  // A set, so that a subscription to several types is counted once in the log.
  std::set<SubscriptionId> ids;
  for (auto& [type, subscribers] : m_subscribers) {
    for (auto& [id, queue] : subscribers) {
      queue.close();
      ids.insert(id);
    }
  }
  m_subscribers.clear();
  for (auto& count : m_counts) count.store(0);
  if (!ids.empty()) {
    m_logger.debug("Removed all event subscriptions", {{"subscriptions", static_cast<std::int64_t>(ids.size())}});
  }
}

std::shared_ptr<EventCompletion> EventBus::publish(Event event, const RoomWait& wait_for_room) {
  if (!has_subscribers(event.type)) return nullptr;
  // Copy the queues under the lock and send without it: a send can wait on a full subscriber,
  // and holding the lock then would block that subscriber's unsubscribe forever.
  std::vector<Channel<Event>> queues;
  {
    std::shared_lock lock(m_mutex);
    auto found = m_subscribers.find(event.type);
    // Looked up again because the last subscriber may have left since the unlocked check above.
    if (found == m_subscribers.end() || found->second.empty()) return nullptr;
    queues.reserve(found->second.size());
    for (auto& [id, queue] : found->second) queues.push_back(queue);
  }

  // The full number is fixed before the first send; otherwise a quick subscriber could complete
  // the event while others were still to receive it.
  auto completion = std::make_shared<EventCompletion>(event.type, queues.size());
  event.done = [completion, original_done = std::move(event.done)] {
    // Runs for each subscriber that answers, not once per event, and before the count, so that a
    // woken waiter finds its work done.
    if (original_done) original_done();
    completion->count_done();
  };

  for (auto& queue : queues) {
    bool sent = false;
    if (wait_for_room) {
      // Retries until the event is queued, the queue closes or wait_for_room answers false. In
      // that last case the completion is not counted down, so a wait on it ends only with its
      // context.
      while (!(sent = queue.try_send(event)) && !queue.is_closed() && wait_for_room()) {
      }
      // Given up on a full queue: that subscriber never sees the event, so it cannot answer.
      if (!sent && !queue.is_closed()) continue;
    } else {
      sent = queue.send(event);
    }
    // A subscriber that left meanwhile will never answer; count it as done.
    if (!sent) completion->count_done();
  }
  m_logger.trace("Emitted event",
                 {{"subscribers", static_cast<std::int64_t>(queues.size())}, {"event", event_type_name(event.type)}});
  return completion;
}

EventBus::WaitFunction EventBus::emit(Event event) {
  std::shared_ptr<EventCompletion> completion = publish(std::move(event));
  // Without subscribers there is nothing to wait for, and the returned function succeeds even on
  // an ended context.
  if (!completion) return [](const Context&) -> Status { return {}; };
  // The captured pointer keeps the completion alive for as long as the caller holds the function.
  return [completion](const Context& context) { return completion->wait(context); };
}

}  // namespace vexa::base
