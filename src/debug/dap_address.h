#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::debug {

// The debug adapter's listen address, split from its "host:port" text.
struct DapAddress {
  // Without brackets; empty when the text names no host.
  std::string host;
  std::uint16_t port = 0;
};

// Splits "host:port", "[ipv6]:port" or ":port". Fails with "address %s: missing port in address",
// "address %s: too many colons in address", "address %s: missing ']' in address", "address %s:
// unexpected '[' in address", "address %s: unexpected ']' in address" or "address %s: invalid port
// %q" (a port is a decimal number from 0 to 65535).
base::Result<DapAddress> parse_dap_address(std::string_view text);

}  // namespace vexa::debug
