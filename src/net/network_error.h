#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace vexa::net {

// A network or protocol failure with its numeric code: what scripts read as "error_code" and
// "error", and what request samples carry as tags. `detail` keeps the underlying error's full
// text (for logs), which may say more than the short message.
struct NetworkError {
  std::uint32_t code = 0;
  std::string message;
  std::string detail;

  // The error as a plain error value; its message is `message`.
  base::Error to_error() const { return base::Error(message); }
  bool operator==(const NetworkError&) const = default;
};

// The codes this system gives failures; messages in error_classification and the dialer.
namespace error_code {
inline constexpr std::uint32_t k_default = 1000;
inline constexpr std::uint32_t k_non_tcp_network = 1010;
inline constexpr std::uint32_t k_invalid_url = 1020;
inline constexpr std::uint32_t k_request_timeout = 1050;
inline constexpr std::uint32_t k_dns = 1100;
inline constexpr std::uint32_t k_dns_no_such_host = 1101;
inline constexpr std::uint32_t k_blacklisted_ip = 1110;
inline constexpr std::uint32_t k_blocked_hostname = 1111;
inline constexpr std::uint32_t k_tcp = 1200;
inline constexpr std::uint32_t k_tcp_broken_pipe = 1201;
inline constexpr std::uint32_t k_tcp_unknown_errno = 1202;
inline constexpr std::uint32_t k_tcp_dial = 1210;
inline constexpr std::uint32_t k_tcp_dial_timeout = 1211;
inline constexpr std::uint32_t k_tcp_dial_refused = 1212;
inline constexpr std::uint32_t k_tcp_dial_unknown_errno = 1213;
inline constexpr std::uint32_t k_tcp_reset = 1220;
inline constexpr std::uint32_t k_tls_header = 1301;
inline constexpr std::uint32_t k_tls_unknown_authority = 1310;
inline constexpr std::uint32_t k_tls_hostname_mismatch = 1311;
inline constexpr std::uint32_t k_http2_goaway = 1610;
inline constexpr std::uint32_t k_http2_stream = 1630;
inline constexpr std::uint32_t k_http2_connection = 1650;
inline constexpr std::uint32_t k_decompression = 1701;
}  // namespace error_code

}  // namespace vexa::net
