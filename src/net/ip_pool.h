#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/ip_address.h"

namespace vexa::net {

// The local source addresses of the "--local-ips" option: blocks of consecutive addresses taken
// round-robin, one per VU.
class IpPool {
 public:
  // Reads a comma-separated list of addresses ("192.168.220.1"), ranges ("192.168.0.10-192.168.0.25")
  // and CIDRs ("fd:1::0/120"). An IPv4 CIDR of more than two addresses leaves out its network and
  // broadcast addresses. Errors: "%s is not a valid IP, IP range or CIDR"; "mixed IP range format: ",
  // "negative IP range: " or "wrong IP range format: " followed by the entry; "parseCIDR() failed
  // parsing %s: %w".
  static base::Result<IpPool> parse(std::string_view text);

  // The address at index modulo the pool's size.
  IpAddress get_ip(std::uint64_t index) const;
  // The address the VU with this local number (counted from 1) dials from; number 0 takes the first.
  IpAddress address_for_vu(std::uint64_t local_vu_number) const;

  // The number of addresses; a pool larger than 2^64 - 1 counts as that many.
  std::uint64_t size() const { return m_size; }
  // The text the pool was read from.
  const std::string& text() const { return m_text; }

  bool operator==(const IpPool& other) const { return m_text == other.m_text; }

 private:
  struct Block {
    IpAddress first;
    std::uint64_t count = 0;
  };

  IpPool() = default;

  std::string m_text;
  std::vector<Block> m_blocks;
  std::uint64_t m_size = 0;
};

}  // namespace vexa::net
