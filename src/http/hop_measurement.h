#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/http_response.h"
#include "metrics/builtin_metrics.h"
#include "metrics/sample.h"
#include "metrics/system_tag.h"
#include "metrics/tags_and_meta.h"
#include "net/network_error.h"

namespace vexa::http {

// The moments of one hop, in nanoseconds since the Unix epoch; 0 until known.
struct HopTrace {
  std::int64_t get_connection = 0;
  std::int64_t connect_start = 0;
  std::int64_t connect_done = 0;
  std::int64_t tls_handshake_start = 0;
  std::int64_t tls_handshake_done = 0;
  std::int64_t got_connection = 0;
  std::int64_t wrote_request = 0;
  std::int64_t first_response_byte = 0;
  bool connection_reused = false;
};

// The phases of a hop measured at `now`. duration = sending + waiting + receiving.
ResponseTimings measure_hop(const HopTrace& trace, std::int64_t now);

// What a finished hop tells its samples.
struct HopOutcome {
  // The hop's URL with credentials masked.
  std::string url;
  std::string method;
  std::optional<net::NetworkError> error;
  int status = 0;
  std::string proto;
  std::string tls_version;
  std::string ocsp_status;
  std::string remote_ip;
  // Whether the status was expected; nothing without an expected-status rule.
  std::optional<bool> expected;
};

// The hop's samples: http_reqs, the seven time phases and, with a rule, http_req_failed; tags as
// the system tags enable them.
std::shared_ptr<metrics::ConnectedSamples> make_hop_samples(const metrics::BuiltinMetrics& metrics,
                                                            const metrics::SystemTagSet& enabled,
                                                            const metrics::TagsAndMeta& request_tags,
                                                            const HopOutcome& outcome, const ResponseTimings& timings,
                                                            metrics::SampleTime end);

}  // namespace vexa::http
