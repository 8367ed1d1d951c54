#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vexa::grpc {

// Where the gRPC library's own log lines (a failed handshake, a dropped connection) go instead of
// standard error: the sink added last, while it is there; with none, they are dropped. A sink may
// be called on any of gRPC's threads.
using LibraryLogSink = std::function<void(std::string_view message)>;

// Returns what removes the sink again; it must be removed before what it writes to goes away.
std::uint64_t add_library_log_sink(LibraryLogSink sink);
void remove_library_log_sink(std::uint64_t id);

}  // namespace vexa::grpc
