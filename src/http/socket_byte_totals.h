#pragma once

#include <cstdint>

namespace vexa::http::detail {

// The bytes the kernel sent and received on a TCP socket so far (TCP_INFO), TLS records and
// retransmissions included. False when the kernel does not report them.
bool read_socket_byte_totals(int socket, std::uint64_t& sent, std::uint64_t& received);

}  // namespace vexa::http::detail
