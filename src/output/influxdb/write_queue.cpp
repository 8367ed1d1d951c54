/*
 * Passes writes from callers to writer threads through a mutex-guarded deque. A push merges into
 * the newest entry, adds one, or drops the write at the byte bound; a writer takes the oldest
 * entry and sends it with the lock released. Closing sets a deadline, lets the writers empty the
 * deque and joins them.
 */
#include "output/influxdb/write_queue.h"

namespace vexa::output {

InfluxWriteQueue::InfluxWriteQueue(std::size_t writers, InfluxTransportFactory make_transport, Limits limits,
                                   Callbacks callbacks)
    : m_limits(limits), m_callbacks(std::move(callbacks)) {
  for (std::size_t index = 0; index < writers; ++index) {
    // The factory runs here on the constructing thread, once per writer, so it needs no locking of
    // its own.
    m_writers.emplace_back([this, transport = make_transport()]() mutable { run_writer(std::move(transport)); });
  }
}

InfluxWriteQueue::~InfluxWriteQueue() { close(); }

void InfluxWriteQueue::push(InfluxWrite write) {
  if (write.body.empty()) return;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_closing) {
      dropped = write.points;
    } else if (m_waiting_bytes + write.body.size() > m_limits.max_waiting_bytes) {
      dropped = write.points;
    } else {
      m_waiting_bytes += write.body.size();
      // With a 4 MiB body limit, 1 MiB joins a waiting 3 MiB body, but 2 MiB starts a new entry.
      if (!m_waiting.empty() && m_waiting.back().body.size() + write.body.size() <= m_limits.max_body_bytes) {
        m_waiting.back().body.append(write.body);
        m_waiting.back().points += write.points;
      } else {
        m_waiting.push_back(std::move(write));
      }
    }
  }
  // Reported after the lock is released, so the callback may call waiting_bytes() without
  // deadlocking.
  if (dropped > 0) {
    if (m_callbacks.dropped) m_callbacks.dropped(dropped);
    return;
  }
  m_changed.notify_one();
}

void InfluxWriteQueue::close() {
  {
    std::lock_guard lock(m_mutex);
    // A second close() must not push the deadline back.
    if (!m_closing) {
      m_closing = true;
      m_drain_deadline = std::chrono::steady_clock::now() + m_limits.drain_time;
    }
  }
  m_changed.notify_all();
  for (auto& writer : m_writers) {
    if (writer.joinable() && writer.get_id() != std::this_thread::get_id()) writer.join();
  }
}

std::size_t InfluxWriteQueue::waiting_bytes() const {
  std::lock_guard lock(m_mutex);
  return m_waiting_bytes;
}

void InfluxWriteQueue::run_writer(std::unique_ptr<InfluxTransport> transport) {
  while (true) {
    InfluxWrite write;
    bool late = false;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
      // The wait ends with an empty deque just when closing, so writers leave after the backlog is
      // gone.
      if (m_waiting.empty()) return;
      write = std::move(m_waiting.front());
      m_waiting.pop_front();
      m_waiting_bytes -= write.body.size();
      late = m_closing && std::chrono::steady_clock::now() > m_drain_deadline;
    }
    if (late) {
      if (m_callbacks.dropped) m_callbacks.dropped(write.points);
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    const InfluxWriteResult failure = transport->write(write.body);
    if (m_callbacks.written) m_callbacks.written(std::chrono::steady_clock::now() - started, write.points, failure);
  }
}

}  // namespace vexa::output
