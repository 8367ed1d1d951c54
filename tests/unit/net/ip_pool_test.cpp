#include "net/ip_pool.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexa::net {
namespace {

std::vector<std::string> addresses_for_vus(const IpPool& pool, std::uint64_t count) {
  std::vector<std::string> addresses;
  for (std::uint64_t vu = 1; vu <= count; ++vu) addresses.push_back(pool.address_for_vu(vu).to_string());
  return addresses;
}

// VUs take the pool's addresses in order, wrapping around; IPv4 CIDRs skip network and broadcast.
TEST(IpPoolTest, HandsOutAddressesRoundRobin) {
  const auto range = IpPool::parse("192.168.0.10-192.168.0.12").value();
  EXPECT_EQ(range.size(), 3U);
  EXPECT_EQ(addresses_for_vus(range, 4),
            (std::vector<std::string>{"192.168.0.10", "192.168.0.11", "192.168.0.12", "192.168.0.10"}));
  EXPECT_EQ(range.address_for_vu(0).to_string(), "192.168.0.10");

  const auto cidr = IpPool::parse("10.0.0.0/30").value();
  EXPECT_EQ(addresses_for_vus(cidr, 3), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.1"}));
  EXPECT_EQ(IpPool::parse("10.0.0.0/31").value().size(), 2U);
  EXPECT_EQ(IpPool::parse("10.0.0.7/32").value().get_ip(5).to_string(), "10.0.0.7");

  const auto mixed = IpPool::parse("192.168.220.1,192.168.0.10-192.168.0.11, fd:1::0/120").value();
  EXPECT_EQ(mixed.size(), 3U + 256U);
  EXPECT_EQ(mixed.get_ip(0).to_string(), "192.168.220.1");
  EXPECT_EQ(mixed.get_ip(2).to_string(), "192.168.0.11");
  EXPECT_EQ(mixed.get_ip(3).to_string(), "fd:1::");
  EXPECT_EQ(mixed.get_ip(258).to_string(), "fd:1::ff");
  EXPECT_EQ(mixed.get_ip(259).to_string(), "192.168.220.1");

  const auto crossing = IpPool::parse("10.0.0.255-10.0.1.1").value();
  EXPECT_EQ(crossing.get_ip(1).to_string(), "10.0.1.0");
}

// Huge IPv6 blocks saturate the size rather than overflow, and indexes stay exact.
TEST(IpPoolTest, HugeBlocksSaturate) {
  const auto pool = IpPool::parse("fd00::/8,10.0.0.1").value();
  EXPECT_EQ(pool.size(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(pool.get_ip(1'000'000).to_string(), "fd00::f:4240");
  const auto range = IpPool::parse("::-ffff::").value();
  EXPECT_EQ(range.size(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(range.get_ip(2).to_string(), "::2");
}

// Every malformed entry fails with its own message naming the entry.
TEST(IpPoolTest, RefusesMalformedEntries) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{"", " is not a valid IP, IP range or CIDR"},
           Case{"10.0.0.1,", " is not a valid IP, IP range or CIDR"},
           Case{"example.com", "example.com is not a valid IP, IP range or CIDR"},
           Case{"10.0.0.1-fd::1", "mixed IP range format: 10.0.0.1-fd::1"},
           Case{"10.0.0.5-10.0.0.1", "negative IP range: 10.0.0.5-10.0.0.1"},
           Case{"10.0.0.1-", "wrong IP range format: 10.0.0.1-"},
           Case{"10.0.0.1-10.0.0.2-10.0.0.3", "wrong IP range format: 10.0.0.1-10.0.0.2-10.0.0.3"},
           Case{"10.0.0.0/40", "parseCIDR() failed parsing 10.0.0.0/40: invalid CIDR address: 10.0.0.0/40"},
       }) {
    auto pool = IpPool::parse(c.text);
    ASSERT_FALSE(pool.has_value()) << c.text;
    EXPECT_EQ(pool.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vexa::net
