#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "grpc/grpc_connection.h"
#include "js/modules/grpc/grpc_params.h"
#include "js/run/vu_state.h"
#include "net/dialer.h"

namespace vexa::js::modules::grpc {

// A connection to make: the VU's address rules, the address as given and the channel's settings.
struct ConnectPlan {
  std::shared_ptr<const net::Dialer> dialer;
  std::string address;
  vexa::grpc::ConnectSettings settings;
  // The VU's TLS options the gRPC library cannot apply ("tlsVersion", "tlsCipherSuites"), each
  // with why; the caller warns about each once.
  std::vector<std::pair<std::string, std::string>> options_not_applied;
};

// The plan from the VU's options (TLS, user agent, address rules) and the connect params; bad TLS
// material fails here, on the VU's thread.
base::Result<ConnectPlan> connect_plan(VuState& state, std::shared_ptr<net::Resolver> resolver,
                                       const std::string& address, const ConnectParams& params);

// Resolves the address through the VU's dialer (blocked names, host overrides, DNS, blocked
// ranges) and dials the address it gives. Blocks: run it off the VU's thread.
base::Result<std::shared_ptr<vexa::grpc::Connection>> dial_planned(const ConnectPlan& plan);

}  // namespace vexa::js::modules::grpc
