/*
 * Turns events of one socket into metric samples and pushes them to the VU's queue. The tags come
 * from the dial's outcome through dialled_tags and are stored with set_tags, which has to happen
 * before a push that should carry them.
 */
#include "js/modules/websockets/socket_samples.h"

#include <memory>
#include <vector>

namespace vexa::js::modules::websockets {

void SocketSamples::connected(metrics::SampleTime dial_start, double connecting_milliseconds) {
  // Without a queue there is nowhere to push, so the samples are not even built.
  if (m_queue == nullptr || m_context.is_done()) return;
  std::vector<metrics::Sample> samples;
  // Both samples go out in one container with the same tags and time, so they arrive together; the
  // session counts as 1.
  samples.emplace_back(metrics::TimeSeries{m_builtin->ws_sessions, m_tags}, dial_start, 1.0, m_metadata);
  samples.emplace_back(metrics::TimeSeries{m_builtin->ws_connecting, m_tags}, dial_start, connecting_milliseconds,
                       m_metadata);
  (void)metrics::push_if_not_done(m_context, *m_queue,
                                  std::make_shared<metrics::ConnectedSamples>(std::move(samples), m_tags, dial_start));
}

void SocketSamples::push(metrics::Metric* metric, double value, metrics::SampleTime time) {
  if (m_queue == nullptr || m_context.is_done()) return;
  (void)metrics::push_if_not_done(
      m_context, *m_queue,
      std::make_shared<metrics::Sample>(metrics::TimeSeries{metric, m_tags}, time, value, m_metadata));
}

metrics::TagsAndMeta dialled_tags(const metrics::TagsAndMeta& tags, const metrics::SystemTagSet& enabled,
                                  const websocket::DialResult& result) {
  // Works on a clone, so the caller's tags stay as they were.
  metrics::TagsAndMeta dialled = tags.clone();
  if (!result.remote_ip.empty())
    dialled.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::ip, result.remote_ip);
  // Without a response there is neither a status nor a subprotocol to report, and both tags are
  // left alone.
  if (result.response) {
    dialled.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::status,
                                              std::to_string(result.response->status));
    dialled.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::subproto, result.subprotocol);
  }
  return dialled;
}

double milliseconds_between(metrics::SampleTime from, metrics::SampleTime to) {
  // The fraction is kept: 1500 microseconds give 1.5. The result is negative when the second time
  // is the earlier one.
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace vexa::js::modules::websockets
