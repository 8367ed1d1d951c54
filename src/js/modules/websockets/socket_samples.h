#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "metrics/builtin_metrics.h"
#include "metrics/sample.h"
#include "metrics/sample_queue.h"
#include "metrics/system_tag.h"
#include "metrics/tags_and_meta.h"
#include "websocket/dial.h"

namespace vexa::js::modules::websockets {

// Where one socket's samples go, with its tags. Used on the VU's worker thread only (the VU's
// task and the connection's callbacks); nothing is pushed once the VU's context has ended.
class SocketSamples {
 public:
  SocketSamples(metrics::SampleQueue* queue, const metrics::BuiltinMetrics* builtin, base::Context context)
      : m_queue(queue), m_builtin(builtin), m_context(std::move(context)) {}

  void set_tags(const metrics::TagsAndMeta& tags) {
    m_tags = tags.tags;
    m_metadata = tags.shared_metadata();
  }
  const metrics::BuiltinMetrics& builtin() const { return *m_builtin; }

  // ws_sessions and ws_connecting, stamped with the dial's start.
  void connected(metrics::SampleTime dial_start, double connecting_milliseconds);
  void push(metrics::Metric* metric, double value, metrics::SampleTime time);

 private:
  metrics::SampleQueue* m_queue;
  const metrics::BuiltinMetrics* m_builtin;
  base::Context m_context;
  metrics::TagSet m_tags;
  metrics::SharedMetadata m_metadata;
};

// The socket's tags once the dial ended: ip, status and subproto from the dial, each when that
// system tag is enabled.
metrics::TagsAndMeta dialled_tags(const metrics::TagsAndMeta& tags, const metrics::SystemTagSet& enabled,
                                  const websocket::DialResult& result);

// Milliseconds between two times, as the time metrics hold them.
double milliseconds_between(metrics::SampleTime from, metrics::SampleTime to);

}  // namespace vexa::js::modules::websockets
