#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/logger.h"
#include "metrics/ticker.h"

namespace vexa::metrics::testing {

// Keeps every log line; safe from the engine's tasks.
class RecordingLogger final : public base::Logger {
 public:
  bool enabled(base::LogLevel) const override { return true; }
  void log(base::LogLevel level, std::string_view message, const base::LogFields& fields) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back({level, std::string(message), fields});
  }
  // Lines of the level that contain the text.
  std::size_t count(base::LogLevel level, std::string_view text) const {
    std::lock_guard lock(m_mutex);
    std::size_t found = 0;
    for (const auto& line : m_lines) found += line.level == level && line.message.find(text) != std::string::npos;
    return found;
  }
  std::vector<std::string> messages(base::LogLevel level) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> found;
    for (const auto& line : m_lines) {
      if (line.level == level) found.push_back(line.message);
    }
    return found;
  }

 private:
  struct Line {
    base::LogLevel level;
    std::string message;
    base::LogFields fields;
  };
  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};

// A ticker that beats only when the test says so; tick() returns once the task has handled the beat.
class ManualTicker final : public Ticker {
 public:
  bool wait_for_tick(const base::Context& stopping) override {
    const auto wake = stopping.on_done([this] {
      std::lock_guard lock(m_mutex);
      m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    if (m_in_tick) {
      m_in_tick = false;
      ++m_handled;
      m_changed.notify_all();
    }
    m_changed.wait(lock, [&] { return m_given > m_taken || stopping.is_done(); });
    const bool beat = !stopping.is_done();
    if (beat) {
      ++m_taken;
      m_in_tick = true;
    } else {
      m_finished = true;
      m_changed.notify_all();
    }
    lock.unlock();
    stopping.remove_on_done(wake);
    return beat;
  }

  // One beat; waits until the task has handled it or has ended.
  void tick() {
    std::unique_lock lock(m_mutex);
    const std::size_t target = ++m_given;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_handled >= target || m_finished; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_given = 0;
  std::size_t m_taken = 0;
  std::size_t m_handled = 0;
  bool m_in_tick = false;
  bool m_finished = false;
};

// Hands out manual tickers and remembers them by period. A ticker lives as long as its task.
class ManualTickers {
 public:
  TickerFactory factory() {
    return [this](base::Duration period) {
      auto ticker = std::make_unique<ManualTicker>();
      std::lock_guard lock(m_mutex);
      m_by_period[period] = ticker.get();
      return ticker;
    };
  }
  ManualTicker& at(base::Duration period) {
    std::lock_guard lock(m_mutex);
    return *m_by_period.at(period);
  }

 private:
  std::mutex m_mutex;
  std::map<base::Duration, ManualTicker*> m_by_period;
};

}  // namespace vexa::metrics::testing
