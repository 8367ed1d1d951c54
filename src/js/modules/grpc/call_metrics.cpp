/*
 * Turns a gRPC call into what the VU reports: tags, one duration sample and byte counts. The tags
 * known before the outcome come from the address and method; those that depend on it, the address
 * reached and the status, are added when the sample is pushed. System tags go through the VU's
 * enabled set, so a disabled one is left out.
 */
#include "js/modules/grpc/call_metrics.h"

#include <memory>
#include <string>

#include "js/run/exported_function_call.h"
#include "metrics/sample.h"
#include "metrics/sample_queue.h"

namespace vexa::js::modules::grpc {

void add_call_tags(const VuState& state, metrics::TagsAndMeta& tags, std::string_view address,
                   std::string_view full_method) {
  const metrics::SystemTagSet& enabled = enabled_system_tags(state.options);
  // "/shop.Cart/Add" gives service "shop.Cart" and method "Add". Without a second slash the whole
  // rest is the service and the method is empty.
  std::string_view rest = full_method.substr(full_method.starts_with('/') ? 1 : 0);
  const auto slash = rest.find('/');
  const std::string_view service = rest.substr(0, slash);
  const std::string_view method = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // Nothing is put between the parts: the method's own leading slash separates them, as in
  // "host:50051/shop.Cart/Add".
  tags.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::url,
                                         std::string(address) + std::string(full_method));
  tags.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::service, service);
  tags.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::method, method);
  if (!tags.tags.get("name")) tags.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::name, full_method);
}

// `tags` is taken by value, so the tags added here stay out of the caller's set.
void push_request_duration(const VU& vu, const VuState& state, metrics::TagsAndMeta tags,
                           const vexa::grpc::CallOutcome& outcome) {
  if (outcome.context_ended || state.samples == nullptr || state.builtin_metrics == nullptr) return;
  const metrics::SystemTagSet& enabled = enabled_system_tags(state.options);
  if (!outcome.peer_host.empty()) {
    tags.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::ip, outcome.peer_host);
  }
  tags.set_system_tag_or_meta_if_enabled(&enabled, metrics::SystemTag::status, std::to_string(outcome.status_code));
  // Fractions of a millisecond are kept: 1500 microseconds give 1.5.
  const double milliseconds = std::chrono::duration<double, std::milli>(outcome.end - outcome.start).count();
  metrics::push_if_not_done(
      vu.context(), *state.samples,
      std::make_shared<metrics::Sample>(metrics::TimeSeries{state.builtin_metrics->grpc_req_duration, tags.tags},
                                        outcome.end, milliseconds, tags.shared_metadata()));
}

void count_transferred_bytes(VuState& state, const vexa::grpc::CallOutcome& outcome) {
  state.bytes_written += outcome.bytes_sent;
  state.bytes_read += outcome.bytes_received;
}

}  // namespace vexa::js::modules::grpc
