/*
 * Turns the recorded moments of one hop into phase lengths in milliseconds, and those into metric
 * samples. The timings from measure_hop are handed to make_hop_samples together with the hop's
 * outcome. A moment of 0 means it was not recorded, and a phase that lacks a moment it needs keeps
 * its default. The samples of one hop share one tag set, one metadata object and one end time.
 */
#include "http/hop_measurement.h"

namespace vexa::http {

namespace {
double milliseconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }
}  // namespace

ResponseTimings measure_hop(const HopTrace& trace, std::int64_t now) {
  ResponseTimings timings;
  // Besides both moments being known, the connection must have been obtained strictly later than
  // it was asked for, so this phase is never set to a negative length.
  if (trace.got_connection != 0 && trace.get_connection != 0 && trace.get_connection < trace.got_connection)
    timings.blocked = milliseconds(trace.got_connection - trace.get_connection);
  if (trace.connect_start != 0 && trace.connect_done != 0)
    timings.connecting = milliseconds(trace.connect_done - trace.connect_start);
  if (trace.tls_handshake_start != 0 && trace.tls_handshake_done != 0)
    timings.tls_handshaking = milliseconds(trace.tls_handshake_done - trace.tls_handshake_start);
  if (trace.wrote_request != 0) {
    // Sending starts when the connection became usable: after the TLS handshake, else after the
    // TCP connect, else, when neither was recorded, when the connection was obtained. With the
    // handshake done at 30 ms and the request written at 32 ms, sending is 2 ms.
    const std::int64_t ready = trace.tls_handshake_done != 0 ? trace.tls_handshake_done
                               : trace.connect_done != 0     ? trace.connect_done
                                                             : trace.got_connection;
    timings.sending = milliseconds(trace.wrote_request - ready);
    // Without a response byte the hop is still waiting, so the wait runs up to now. A response
    // that began before the request was fully written leaves no wait to record.
    if (trace.first_response_byte == 0)
      timings.waiting = milliseconds(now - trace.wrote_request);
    else if (trace.first_response_byte > trace.wrote_request)
      timings.waiting = milliseconds(trace.first_response_byte - trace.wrote_request);
  }
  if (trace.first_response_byte != 0) timings.receiving = milliseconds(now - trace.first_response_byte);
  // Blocking, connecting and the TLS handshake stay out of the sum, so a new connection does not
  // lengthen the duration by its setup. Sending 2, waiting 50 and receiving 8 give 60 ms.
  timings.duration = timings.sending + timings.waiting + timings.receiving;
  return timings;
}

std::shared_ptr<metrics::ConnectedSamples> make_hop_samples(const metrics::BuiltinMetrics& builtin,
                                                            const metrics::SystemTagSet& enabled,
                                                            const metrics::TagsAndMeta& request_tags,
                                                            const HopOutcome& outcome, const ResponseTimings& timings,
                                                            metrics::SampleTime end) {
  using metrics::SystemTag;
  // Works on a clone, so the hop's tags do not end up in the request's own set.
  metrics::TagsAndMeta tags = request_tags.clone();
  const auto set = [&](SystemTag tag, std::string_view value) {
    tags.set_system_tag_or_meta_if_enabled(&enabled, tag, value);
  };
  // A name already among the request's tags also replaces the URL tag, so hops to different
  // addresses can share one series. Otherwise both tags take the hop's URL.
  if (const auto name = tags.tags.get("name")) {
    set(SystemTag::url, std::string(*name));
  } else {
    set(SystemTag::name, outcome.url);
    set(SystemTag::url, outcome.url);
  }
  set(SystemTag::method, outcome.method);
  if (outcome.error) {
    set(SystemTag::error, outcome.error->message);
    set(SystemTag::error_code, std::to_string(net::to_number(outcome.error->code)));
    set(SystemTag::status, "0");
  } else {
    set(SystemTag::status, std::to_string(outcome.status));
    // HTTP error statuses become error codes by adding 1000, so 404 gives 1404. This happens even
    // when the status was expected.
    if (outcome.status >= 400) set(SystemTag::error_code, std::to_string(outcome.status + 1000));
    set(SystemTag::proto, outcome.proto);
    if (!outcome.tls_version.empty()) {
      set(SystemTag::tls_version, outcome.tls_version);
      set(SystemTag::ocsp_status, outcome.ocsp_status);
    }
  }
  if (!outcome.remote_ip.empty()) set(SystemTag::ip, outcome.remote_ip);
  if (outcome.expected) set(SystemTag::expected_response, *outcome.expected ? "true" : "false");

  // Taken after the last tag is set, since setting a tag may write to the metadata instead.
  const metrics::SharedMetadata metadata = tags.shared_metadata();
  std::vector<metrics::Sample> samples;
  // Eight samples are added unconditionally; the ninth is http_req_failed.
  samples.reserve(9);
  const auto add = [&](metrics::Metric* metric, double value) {
    samples.emplace_back(metrics::TimeSeries{metric, tags.tags}, end, value, metadata);
  };
  add(builtin.http_reqs, 1);
  add(builtin.http_req_duration, timings.duration);
  add(builtin.http_req_blocked, timings.blocked);
  add(builtin.http_req_connecting, timings.connecting);
  add(builtin.http_req_tls_handshaking, timings.tls_handshaking);
  add(builtin.http_req_sending, timings.sending);
  add(builtin.http_req_waiting, timings.waiting);
  add(builtin.http_req_receiving, timings.receiving);
  // The metric counts failures, so an expected status adds 0 and an unexpected one adds 1. Without
  // a rule no sample is added.
  if (outcome.expected) add(builtin.http_req_failed, *outcome.expected ? 0 : 1);
  return std::make_shared<metrics::ConnectedSamples>(std::move(samples), tags.tags, end);
}

}  // namespace vexa::http
