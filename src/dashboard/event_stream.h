#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::dashboard {

// The dashboard's server-sent events: every event published so far, in order, as the text sent to
// browsers, so that a browser connecting late is sent the whole run from its first event. The
// history is bounded by the number of periods, which the dashboard keeps under 2880.
class EventStream {
 public:
  // The retry time of the last event, the largest whole number a browser keeps exactly, so that a
  // browser does not reconnect after the run.
  static constexpr std::string_view k_no_retry = "9007199254740991";

  // `data` is compact JSON (no line breaks). Ids count from 1.
  void publish(std::string_view name, std::string_view data, bool last = false);
  // Appends the texts of the events from `index` (counting from 0) on to `out`; returns the index
  // after the last one.
  std::size_t read_from(std::size_t index, std::string& out) const;
  // Called after every publish, on the publishing thread.
  void set_listener(std::function<void()> listener);

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::function<void()> m_listener;
};

}  // namespace vexa::dashboard
