#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "base/logger.h"
#include "config/options.h"
#include "metrics/builtin_metrics.h"
#include "metrics/sample_queue.h"
#include "metrics/tags_and_meta.h"

namespace vexa::http {
class CookieJar;
}

namespace vexa::scheduler {
class ExecutionState;
class TestStatus;
}  // namespace vexa::scheduler

namespace vexa::js {

// A VU's current tags and metadata: modules read them on the VU's task, activation changes them.
class VuStateTags {
 public:
  explicit VuStateTags(metrics::TagsAndMeta initial) : m_tags_and_meta(std::move(initial)) {}

  // The tag set and the metadata to attach to a sample now (null when there is none).
  std::pair<metrics::TagSet, metrics::SharedMetadata> current_values() const {
    std::shared_lock lock(m_mutex);
    return {m_tags_and_meta.tags, m_tags_and_meta.shared_metadata()};
  }
  template <typename Change>
  void modify(Change&& change) {
    std::unique_lock lock(m_mutex);
    change(m_tags_and_meta);
  }

 private:
  mutable std::shared_mutex m_mutex;
  metrics::TagsAndMeta m_tags_and_meta;
};

// Everything a module reaches of its VU once the init stage is over: options, metrics, the sample
// queue, numbers, tags and counters. One per VU; read and written on the VU's own task.
struct VuState {
  VuState(config::Options vu_options, metrics::TagsAndMeta run_tags)
      : options(std::move(vu_options)), tags(std::move(run_tags)) {}

  config::Options options;
  const metrics::BuiltinMetrics* builtin_metrics = nullptr;
  base::Logger* logger = nullptr;
  metrics::SampleQueue* samples = nullptr;
  std::uint64_t vu_id = 0;
  std::uint64_t vu_id_global = 0;
  // The VU's current iteration number (0 before the first).
  std::int64_t iteration = 0;
  VuStateTags tags;
  // Iterations this VU began in its current scenario, and that scenario's local and global
  // numbers of the current iteration; set at each activation.
  std::function<std::uint64_t()> scenario_vu_iteration;
  std::function<std::uint64_t()> scenario_local_iteration;
  std::function<std::uint64_t()> scenario_global_iteration;
  scheduler::TestStatus* test_status = nullptr;
  // The run's execution state once the scheduler exists (null for the first init stage), and the
  // scenario of the current activation (empty outside one).
  const scheduler::ExecutionState* execution_state = nullptr;
  std::string scenario;
  // The VU's own cookie jar, shared by its HTTP requests and WebSocket handshakes; made on first
  // use and emptied at a new iteration unless the test keeps cookies (js/modules/http/vu_cookie_jar.h).
  std::shared_ptr<http::CookieJar> cookie_jar;
  std::int64_t cookie_jar_iteration = -1;
  // Bytes the VU's connections wrote and read since the last iteration's data samples.
  std::atomic<std::uint64_t> bytes_written{0};
  std::atomic<std::uint64_t> bytes_read{0};
};

}  // namespace vexa::js
