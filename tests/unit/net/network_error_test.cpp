#include "net/network_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

namespace vexa::net {
namespace {

// Scripts read these numbers as "error_code" and samples carry them as tags: each name keeps its number.
TEST(NetworkErrorCode, NumbersScriptsRead) {
  using Code = NetworkErrorCode;
  struct Case {
    Code code;
    std::uint32_t number;
  };
  const std::vector<Case> cases = {
      {Code::none, 0},
      {Code::general, 1000},
      {Code::non_tcp_network, 1010},
      {Code::invalid_url, 1020},
      {Code::request_timeout, 1050},
      {Code::dns, 1100},
      {Code::dns_no_such_host, 1101},
      {Code::blacklisted_ip, 1110},
      {Code::blocked_hostname, 1111},
      {Code::tcp, 1200},
      {Code::tcp_broken_pipe, 1201},
      {Code::tcp_unknown_errno, 1202},
      {Code::tcp_dial, 1210},
      {Code::tcp_dial_timeout, 1211},
      {Code::tcp_dial_refused, 1212},
      {Code::tcp_dial_unknown_errno, 1213},
      {Code::tcp_reset, 1220},
      {Code::tls_header, 1301},
      {Code::tls_unknown_authority, 1310},
      {Code::tls_hostname_mismatch, 1311},
      {Code::http2_goaway, 1610},
      {Code::http2_stream, 1630},
      {Code::http2_connection, 1650},
      {Code::decompression, 1701},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(to_number(test.code), test.number);
    std::ostringstream shown;
    shown << test.code;
    EXPECT_EQ(shown.str(), std::to_string(test.number));
  }
}

}  // namespace
}  // namespace vexa::net
