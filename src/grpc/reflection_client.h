#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "grpc/grpc_connection.h"

namespace vexa::grpc {

// Asks the server, through the server reflection protocol, for its services and the files that
// define them (with every file they import that the server knows), as a serialised
// FileDescriptorSet. Blocks its caller until the exchange ends or the timeout passes. `outcome`
// receives how the reflection call ended, for its duration sample (none when it did not end).
base::Result<std::string> reflected_definitions(Connection& connection, const Metadata& metadata,
                                                std::chrono::milliseconds timeout, std::optional<CallOutcome>& outcome);

}  // namespace vexa::grpc
