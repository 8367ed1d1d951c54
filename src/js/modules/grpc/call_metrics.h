#pragma once

#include <string_view>

#include "grpc/grpc_connection.h"
#include "js/engine/module.h"
#include "js/run/vu_state.h"
#include "metrics/tags_and_meta.h"

namespace vexa::js::modules::grpc {

// The call's system tags on top of its tags: url (address and method), service, method, and name
// (the method, unless the call's tags name it already).
void add_call_tags(const VuState& state, metrics::TagsAndMeta& tags, std::string_view address,
                   std::string_view full_method);

// One grpc_req_duration sample of a finished RPC, tagged with its status and remote address;
// none when the call's own context or the VU's ended first.
void push_request_duration(const VU& vu, const VuState& state, metrics::TagsAndMeta tags,
                           const vexa::grpc::CallOutcome& outcome);

// Adds the call's bytes to the VU's counts, which become its data_sent and data_received samples
// when the iteration ends, as HTTP traffic's do.
void count_transferred_bytes(VuState& state, const vexa::grpc::CallOutcome& outcome);

}  // namespace vexa::js::modules::grpc
