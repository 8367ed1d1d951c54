/*
 * Implements cancellation as a tree of shared states, with Context as a handle to one of them.
 * Ending a state records the cause once under its lock, then wakes waiters, ends the children and
 * runs the callbacks, all without that lock. Parents hold children weakly while children hold
 * parents strongly. Deadlines are kept by one background thread, which ends contexts through the
 * same cancel().
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::base {

namespace detail {

struct ContextState {
  std::mutex mutex;
  std::condition_variable condition;
  // Atomic so that is_done() needs no lock; it is still set under the mutex, so that waiters
  // cannot miss the change.
  std::atomic<bool> done{false};
  std::optional<Error> cause;
  std::map<Context::CallbackId, std::function<void()>> callbacks;
  // Children end before any callback runs, so a callback never sees a live descendant of a done
  // context (an iteration's context still open while its activation's end is being handled).
  std::map<Context::CallbackId, std::weak_ptr<ContextState>> children;
  // Starts at 1 because 0 means "not registered". Callbacks and children draw from the same
  // counter, so an id is found in at most one of the two maps.
  Context::CallbackId next_callback_id = 1;
  std::optional<Context::TimePoint> deadline;
  bool cancellable = true;
  // A child keeps its parent alive and unregisters from it when it goes away, so long-lived parents
  // do not collect callbacks of short-lived children.
  std::shared_ptr<ContextState> parent;
  Context::CallbackId parent_callback_id = 0;

  // Locks the parent's mutex, so the last reference to a child must not be dropped while that
  // mutex is held.
  ~ContextState() {
    if (parent && parent_callback_id != 0) remove_callback(*parent, parent_callback_id);
  }

  static void remove_callback(ContextState& state, Context::CallbackId id) {
    std::lock_guard lock(state.mutex);
    if (state.callbacks.erase(id) == 0) state.children.erase(id);
  }

  void cancel(Error reason) {
    std::map<Context::CallbackId, std::function<void()>> to_run;
    std::map<Context::CallbackId, std::weak_ptr<ContextState>> children_to_end;
    {
      std::lock_guard lock(mutex);
      // The first cause wins; later calls change nothing, and the background context ignores them
      // all.
      if (!cancellable || done.load(std::memory_order_relaxed)) return;
      // Written before done is set and never changed afterwards, so whoever has seen done may read
      // it.
      cause = reason;
      done.store(true, std::memory_order_release);
      // Taken out under the lock but run after it, since callbacks may use this context again and
      // would otherwise deadlock.
      to_run.swap(callbacks);
      children_to_end.swap(children);
    }
    condition.notify_all();
    for (auto& [id, weak_child] : children_to_end) {
      if (auto child = weak_child.lock()) child->cancel(reason);
    }
    for (auto& [id, callback] : to_run) callback();
  }
};

namespace {

// One thread ends every context whose deadline passes; it starts with the first deadline.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer timer;
    return timer;
  }

  void add(Context::TimePoint deadline, std::weak_ptr<ContextState> state) {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    m_entries.emplace(deadline, std::move(state));
    // The new deadline may be earlier than the one the thread is sleeping towards.
    m_condition.notify_one();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_condition.notify_one();
    // The lock is released before joining, because run() needs it to notice m_stopping.
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
      if (m_entries.empty()) {
        m_condition.wait(lock);
        continue;
      }
      auto first = m_entries.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        // The lock is released during the wait, but only this thread erases entries, so the
        // iterator stays valid. After waking, the earliest entry is looked up afresh.
        m_condition.wait_until(lock, first->first);
        continue;
      }
      auto state = first->second.lock();
      m_entries.erase(first);
      if (!state) continue;
      // Callbacks run on this thread and may create contexts with deadlines, which calls add() and
      // needs this mutex.
      lock.unlock();
      state->cancel(deadline_exceeded_error());
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::multimap<Context::TimePoint, std::weak_ptr<ContextState>> m_entries;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace
}  // namespace detail

using detail::ContextState;

Error context_canceled_error() { return Error("context canceled", ErrorKind::context_canceled); }
Error deadline_exceeded_error() { return Error("context deadline exceeded", ErrorKind::deadline_exceeded); }

Context Context::background() {
  static const auto state = [] {
    auto root = std::make_shared<ContextState>();
    root->cancellable = false;
    return root;
  }();
  return Context(state);
}

Context Context::with_cancel() const {
  auto child = std::make_shared<ContextState>();
  child->deadline = m_state->deadline;
  // The background context never ends, so the child needs no link to it.
  if (!m_state->cancellable) return Context(child);
  {
    std::lock_guard lock(m_state->mutex);
    // Checking and registering under one lock leaves no gap in which the parent could end without
    // the child hearing of it.
    if (!m_state->done.load(std::memory_order_relaxed)) {
      child->parent = m_state;
      child->parent_callback_id = m_state->next_callback_id++;
      m_state->children.emplace(child->parent_callback_id, child);
      return Context(child);
    }
  }
  // The parent had already ended: so has the child.
  child->cancel(*m_state->cause);
  return Context(child);
}

Context Context::with_deadline(TimePoint deadline) const {
  Context child = with_cancel();
  // A parent that ends no later takes the child with it: with 2 s left on the parent, asking for 5
  // s adds no timer entry, while asking for 1 s does.
  if (m_state->deadline && *m_state->deadline <= deadline) return child;
  child.m_state->deadline = deadline;
  // Even a deadline already past goes through the timer thread, so the child may not be done yet
  // on return.
  detail::DeadlineTimer::instance().add(deadline, child.m_state);
  return child;
}

Context Context::with_timeout(std::chrono::nanoseconds timeout) const {
  return with_deadline(std::chrono::steady_clock::now() + timeout);
}

void Context::cancel() const { m_state->cancel(context_canceled_error()); }
void Context::cancel(Error cause) const { m_state->cancel(std::move(cause)); }

bool Context::is_done() const { return m_state->done.load(std::memory_order_acquire); }

std::optional<Error> Context::cause() const {
  if (!is_done()) return std::nullopt;
  std::lock_guard lock(m_state->mutex);
  return m_state->cause;
}

std::optional<Context::TimePoint> Context::deadline() const { return m_state->deadline; }

void Context::wait() const {
  std::unique_lock lock(m_state->mutex);
  m_state->condition.wait(lock, [&] { return m_state->done.load(std::memory_order_relaxed); });
}

// True when the context ended, false when the time came first.
bool Context::wait_until(TimePoint time) const {
  std::unique_lock lock(m_state->mutex);
  return m_state->condition.wait_until(lock, time, [&] { return m_state->done.load(std::memory_order_relaxed); });
}

bool Context::wait_for(std::chrono::nanoseconds timeout) const {
  return wait_until(std::chrono::steady_clock::now() + timeout);
}

Context::CallbackId Context::on_done(std::function<void()> callback) const {
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->done.load(std::memory_order_relaxed)) {
      auto id = m_state->next_callback_id++;
      m_state->callbacks.emplace(id, std::move(callback));
      return id;
    }
  }
  // The context had already ended: the callback runs at once on the caller's thread, with the lock
  // released, and there is nothing to remove later.
  callback();
  return 0;
}

// Does not wait for a callback that cancel() has already taken out; it may still run after this
// returns, so it must not rely on objects its owner destroys next.
void Context::remove_on_done(CallbackId id) const {
  if (id != 0) ContextState::remove_callback(*m_state, id);
}

}  // namespace vexa::base
