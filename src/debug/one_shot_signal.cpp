/*
 * Implements a flag that changes once, with two ways to learn of it: threads block in wait(),
 * others leave a callback through subscribe(). Both paths and give() meet under one mutex in a
 * shared state, so a subscriber is either stored before the change or called at once.
 */
#include "debug/one_shot_signal.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vexa::debug {

namespace detail {
struct OneShotSignalState {
  mutable std::mutex mutex;
  mutable std::condition_variable given_changed;
  bool given = false;
  std::uint64_t next_subscription = 1;
  std::map<std::uint64_t, std::function<void()>> subscribers;
};
}  // namespace detail

OneShotSignal::OneShotSignal() : m_state(std::make_shared<detail::OneShotSignalState>()) {}

bool OneShotSignal::give() {
  std::map<std::uint64_t, std::function<void()>> subscribers;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->given) return false;
    m_state->given = true;
    // Taken out under the lock and run after it, so a callback may use this signal without
    // deadlocking.
    subscribers.swap(m_state->subscribers);
  }
  m_state->given_changed.notify_all();
  for (auto& [id, callback] : subscribers) callback();
  return true;
}

bool OneShotSignal::is_given() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->given;
}

void OneShotSignal::wait(const base::Context* context) const {
  base::Context::CallbackId context_callback = 0;
  if (context != nullptr) {
    // Registered before the lock is taken: a context that already ended runs the callback here.
    std::weak_ptr<detail::OneShotSignalState> weak_state = m_state;
    // The callback holds only a weak share, so it does nothing if the signal's state is gone when
    // the context ends.
    context_callback = context->on_done([weak_state] {
      if (auto state = weak_state.lock()) {
        // Taking the lock orders the wake-up after the waiter's check of is_done().
        { std::lock_guard lock(state->mutex); }
        state->given_changed.notify_all();
      }
    });
  }
  {
    std::unique_lock lock(m_state->mutex);
    m_state->given_changed.wait(lock, [&] { return m_state->given || (context != nullptr && context->is_done()); });
  }
  // Removed so that repeated waits do not pile up callbacks on a long-lived context.
  if (context != nullptr) context->remove_on_done(context_callback);
}

OneShotSignal::Subscription OneShotSignal::subscribe(std::function<void()> callback) {
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->given) {
      // Numbers begin at 1, which leaves 0 to mean that the callback already ran.
      const std::uint64_t id = m_state->next_subscription++;
      m_state->subscribers.emplace(id, std::move(callback));
      return id;
    }
  }
  callback();
  return 0;
}

void OneShotSignal::unsubscribe(Subscription subscription) {
  if (subscription == 0) return;
  std::lock_guard lock(m_state->mutex);
  m_state->subscribers.erase(subscription);
}

}  // namespace vexa::debug
