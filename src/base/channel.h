#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace vexa::base {

// The one bounded queue of the program: many senders, many receivers, closable. A Channel is a
// handle; copies share one queue. A closed channel refuses sends but still hands out what it holds.
template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : m_state(std::make_shared<State>(capacity == 0 ? 1 : capacity)) {}

  // Waits while the queue is full. False when the channel is closed or the context ended; the
  // value is then dropped.
  bool send(T value) { return send(std::move(value), nullptr); }
  bool send(T value, const Context& context) { return send(std::move(value), &context); }

  // False when the queue is full or closed.
  bool try_send(T value) {
    std::unique_lock lock(m_state->mutex);
    if (m_state->closed || m_state->items.size() >= m_state->capacity) return false;
    return push(std::move(value), lock);
  }

  // Waiting receivers are woken only once `count` values wait (or the channel closes, or their
  // context ends), not for each value. For a receiver that drains in batches on its own clock,
  // this spares a thread wake-up per value; `count` is capped at the capacity.
  void wake_receivers_at(std::size_t count) {
    std::lock_guard lock(m_state->mutex);
    m_state->wake_receivers_at = std::clamp<std::size_t>(count, 1, m_state->capacity);
  }

  // Waits for a value; empty once the channel is closed and drained, or the context ended.
  std::optional<T> receive() { return receive(nullptr); }
  std::optional<T> receive(const Context& context) { return receive(&context); }

  std::optional<T> try_receive() {
    std::unique_lock lock(m_state->mutex);
    if (m_state->items.empty()) return std::nullopt;
    return pop(lock);
  }

  // Closes the channel; true for the call that closed it.
  bool close() {
    {
      std::lock_guard lock(m_state->mutex);
      if (m_state->closed) return false;
      m_state->closed = true;
    }
    m_state->not_empty.notify_all();
    m_state->not_full.notify_all();
    return true;
  }

  bool is_closed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
  }
  std::size_t size() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->items.size();
  }
  std::size_t capacity() const { return m_state->capacity; }

  bool operator==(const Channel& other) const { return m_state == other.m_state; }

 private:
  struct State {
    explicit State(std::size_t capacity_) : capacity(capacity_) {}
    mutable std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t wake_receivers_at = 1;
    bool closed = false;
  };

  // Wakes the waiters of this channel when the context ends, for as long as the guard lives.
  class ContextWakeUp {
   public:
    ContextWakeUp(const Context* context, const std::shared_ptr<State>& state) : m_context(context) {
      if (m_context == nullptr) return;
      std::weak_ptr<State> weak_state = state;
      m_id = m_context->on_done([weak_state] {
        if (auto locked = weak_state.lock()) {
          // Taking the lock orders the wake-up after the waiter's check of is_done().
          { std::lock_guard lock(locked->mutex); }
          locked->not_empty.notify_all();
          locked->not_full.notify_all();
        }
      });
    }
    ~ContextWakeUp() {
      if (m_context != nullptr) m_context->remove_on_done(m_id);
    }

   private:
    const Context* m_context;
    typename Context::CallbackId m_id = 0;
  };

  static bool ended(const Context* context) { return context != nullptr && context->is_done(); }

  bool send(T value, const Context* context) {
    {
      std::unique_lock lock(m_state->mutex);
      if (m_state->closed || ended(context)) return false;
      if (m_state->items.size() < m_state->capacity) return push(std::move(value), lock);
    }
    // The queue was full: only a sender that must wait pays for being woken by its context's end.
    ContextWakeUp wake_up(context, m_state);
    std::unique_lock lock(m_state->mutex);
    m_state->not_full.wait(
        lock, [&] { return m_state->closed || ended(context) || m_state->items.size() < m_state->capacity; });
    if (m_state->closed || ended(context)) return false;
    return push(std::move(value), lock);
  }

  bool push(T value, std::unique_lock<std::mutex>& lock) {
    m_state->items.push_back(std::move(value));
    const bool wake = m_state->items.size() >= m_state->wake_receivers_at;
    lock.unlock();
    if (wake) m_state->not_empty.notify_one();
    return true;
  }

  std::optional<T> receive(const Context* context) {
    ContextWakeUp wake_up(context, m_state);
    std::unique_lock lock(m_state->mutex);
    m_state->not_empty.wait(lock, [&] { return m_state->closed || ended(context) || !m_state->items.empty(); });
    if (m_state->items.empty() || ended(context)) return std::nullopt;
    return pop(lock);
  }

  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    std::optional<T> value(std::move(m_state->items.front()));
    m_state->items.pop_front();
    lock.unlock();
    m_state->not_full.notify_one();
    return value;
  }

  std::shared_ptr<State> m_state;
};

}  // namespace vexa::base
