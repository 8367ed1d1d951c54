#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "base/error.h"

namespace vexa::net {

// The codes this system gives failures; messages in error_classification and the dialer. The
// numbers are what scripts read as "error_code" and samples carry as tags, so they never change.
// A code may also be a group plus one plus a protocol's own code (HTTP/2 errors 0 to 13).
enum class NetworkErrorCode : std::uint32_t {
  // The failure has no code (a request that could not be made); scripts read 0.
  none = 0,
  general = 1000,
  non_tcp_network = 1010,
  invalid_url = 1020,
  request_timeout = 1050,
  dns = 1100,
  dns_no_such_host = 1101,
  blacklisted_ip = 1110,
  blocked_hostname = 1111,
  tcp = 1200,
  tcp_broken_pipe = 1201,
  tcp_unknown_errno = 1202,
  tcp_dial = 1210,
  tcp_dial_timeout = 1211,
  tcp_dial_refused = 1212,
  tcp_dial_unknown_errno = 1213,
  tcp_reset = 1220,
  tls_header = 1301,
  tls_unknown_authority = 1310,
  tls_hostname_mismatch = 1311,
  http2_goaway = 1610,
  http2_stream = 1630,
  http2_connection = 1650,
  decompression = 1701,
};

// The number a code leaves as: a script's "error_code", an "error_code" tag.
constexpr std::uint32_t to_number(NetworkErrorCode code) { return static_cast<std::uint32_t>(code); }
// Writes the number.
std::ostream& operator<<(std::ostream& out, NetworkErrorCode code);

// A network or protocol failure with its code: what scripts read as "error_code" and "error",
// and what request samples carry as tags. `detail` keeps the underlying error's full text (for
// logs), which may say more than the short message.
struct NetworkError {
  NetworkErrorCode code = NetworkErrorCode::none;
  std::string message;
  std::string detail;

  // The error as a plain error value; its message is `message`.
  base::Error to_error() const { return base::Error(message); }
  bool operator==(const NetworkError&) const = default;
};

}  // namespace vexa::net
