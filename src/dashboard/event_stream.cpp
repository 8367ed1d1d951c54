/*
 * Keeps every published event as ready-to-send text and hands out what lies past a reader's index,
 * so each reader holds its own position.
 */
#include "dashboard/event_stream.h"

namespace vexa::dashboard {

void EventStream::publish(std::string_view name, std::string_view data, bool last) {
  std::function<void()> listener;
  {
    std::lock_guard lock(m_mutex);
    std::string text = "id: " + std::to_string(m_events.size() + 1) + "\n";
    if (last) text.append("retry: ").append(k_no_retry).append("\n");
    text.append("event: ").append(name).append("\ndata: ").append(data).append("\n\n");
    m_events.push_back(std::move(text));
    // Copied under the lock but called after its release, so the listener may call read_from,
    // which takes the same non-recursive mutex.
    listener = m_listener;
  }
  if (listener) listener();
}

std::size_t EventStream::read_from(std::size_t index, std::string& out) const {
  std::lock_guard lock(m_mutex);
  for (; index < m_events.size(); ++index) out += m_events[index];
  return index;
}

void EventStream::set_listener(std::function<void()> listener) {
  std::lock_guard lock(m_mutex);
  m_listener = std::move(listener);
}

}  // namespace vexa::dashboard
