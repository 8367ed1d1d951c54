#include "http/socket_byte_totals.h"

// Only the kernel's header has the byte counters; it clashes with <netinet/tcp.h>, which Asio
// brings in, so this file includes nothing else that could.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace vexa::http::detail {

bool read_socket_byte_totals(int socket, std::uint64_t& sent, std::uint64_t& received) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  constexpr socklen_t k_received_end = offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received);
  if (length < k_received_end) return false;
  received = info.tcpi_bytes_received;
  constexpr socklen_t k_sent_end = offsetof(tcp_info, tcpi_bytes_sent) + sizeof(info.tcpi_bytes_sent);
  sent = length >= k_sent_end ? info.tcpi_bytes_sent : info.tcpi_bytes_acked;
  return true;
}

}  // namespace vexa::http::detail
