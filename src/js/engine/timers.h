#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "js/engine/event_loop.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

// The one system timer a runtime's timers arm for their earliest entry.
class TimerService {
 public:
  virtual ~TimerService() = default;
  // Calls `fire` (on the service's thread) at the time, unless disarmed or re-armed first.
  virtual void arm(std::chrono::steady_clock::time_point when, std::function<void()> fire) = 0;
  virtual void disarm() = 0;
};

// A timer service on an Asio event loop, such as a VU worker's.
class AsioTimerService final : public TimerService {
 public:
  explicit AsioTimerService(boost::asio::io_context& io_context) : m_timer(io_context) {}
  void arm(std::chrono::steady_clock::time_point when, std::function<void()> fire) override;
  void disarm() override;

 private:
  boost::asio::steady_timer m_timer;
};

// A timer service with a thread of its own, for runtimes that are not VU fibers (the first
// initialisation, setup, teardown): their loop blocks its thread while a timer is pending. The
// thread starts at the first arm; `fire` runs on it, and disarm returns only once a running
// `fire` has ended, so nothing fires into a runtime that is going away.
class ThreadTimerService final : public TimerService {
 public:
  ThreadTimerService() = default;
  ~ThreadTimerService() override;
  ThreadTimerService(const ThreadTimerService&) = delete;
  ThreadTimerService& operator=(const ThreadTimerService&) = delete;
  void arm(std::chrono::steady_clock::time_point when, std::function<void()> fire) override;
  void disarm() override;

 private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::chrono::steady_clock::time_point m_when;
  std::function<void()> m_fire;
  bool m_stopping = false;
  std::thread m_thread;
};

// setTimeout, setInterval, clearTimeout and clearInterval of one runtime. Timers run on the event
// loop, in trigger order (equal times in the order they were made); while any is pending the loop
// is kept alive by one registration.
class Timers {
 public:
  Timers(EventLoop& loop, TimerService& service);
  ~Timers();

  // Installs the four global functions.
  void install(JsLock& js);
  // Drops every pending timer and its script handles; under the isolate's lock.
  void clear_all();
  std::size_t pending() const { return m_queue.size(); }

 private:
  enum class Kind : std::uint8_t { timeout, interval };
  struct Timer {
    std::uint64_t id;
    Kind kind;
    std::chrono::steady_clock::time_point trigger;
    double delay_milliseconds;
    v8::Global<v8::Function> callback;
    std::vector<v8::Global<v8::Value>> arguments;
  };

  std::uint64_t add(JsLock& js, Kind kind, const v8::FunctionCallbackInfo<v8::Value>& info);
  void schedule(std::shared_ptr<Timer> timer);
  void clear(std::uint64_t id);
  void rearm();
  base::Status run_first(JsLock& js);
  void release_registration();

  EventLoop& m_loop;
  TimerService& m_service;
  std::uint64_t m_last_id = 0;
  // The timer whose callback runs now, and whether that callback cleared it.
  std::uint64_t m_running_id = 0;
  bool m_running_cleared = false;
  // Ordered by trigger time, then by the order of scheduling.
  std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<Timer>> m_queue;
  std::mutex m_registration_mutex;
  std::optional<EnqueueFunction> m_registration;
};

}  // namespace vexa::js
