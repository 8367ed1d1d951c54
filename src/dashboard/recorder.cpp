/*
 * Appends events to a file between start, which opens the sink, and stop, which closes it;
 * otherwise add does nothing.
 */
#include "dashboard/recorder.h"

#include "dashboard/report.h"

namespace vexa::dashboard {

base::Status Recorder::start() {
  auto sink = output::open_file_sink(m_params, m_file_name);
  if (!sink) return base::fail(sink.error());
  std::lock_guard lock(m_mutex);
  m_sink = std::move(*sink);
  return {};
}

void Recorder::add(std::string_view name, std::string_view data) {
  if (name == "config") return;
  std::lock_guard lock(m_mutex);
  if (!m_sink) return;
  std::string line = event_envelope(name, data);
  line.push_back('\n');
  if (auto written = m_sink->write(line); !written) {
    m_params.logger->warning("Error while recording an event", {{"error", written.error().message()}});
  }
}

base::Status Recorder::stop() {
  std::lock_guard lock(m_mutex);
  if (!m_sink) return {};
  auto closed = m_sink->close();
  // Dropped even when closing fails, so later adds are ignored and a second stop succeeds.
  m_sink.reset();
  return closed;
}

}  // namespace vexa::dashboard
