/*
 * Covers IP address literals, CIDR ranges and the blacklist option built from them. Addresses of
 * both families are parsed, converted between IPv4 and mapped IPv6, and stepped by an offset; a
 * network is masked when parsed and then asked whether it contains an address. The blacklist
 * readers apply the same CIDR parser to each entry and put the entry's text in front of its
 * message.
 */
#include "net/ip_net.h"

#include <gtest/gtest.h>

namespace vexa::net {
namespace {

// For literals that must parse. Texts expected to fail go to IpAddress::parse directly, so that
// has_value() can be checked.
IpAddress address(std::string_view text) { return IpAddress::parse(text).value(); }

// Address literals: both families read, anything with a port, brackets or junk does not.
TEST(IpAddressTest, ParsesLiteralsOnly) {
  for (const char* text : {"10.0.0.1", "0.0.0.0", "255.255.255.255", "192.168.100.9"}) {
    EXPECT_EQ(address(text).to_string(), text);
  }
  EXPECT_TRUE(address("10.0.0.1").is_v4());
  EXPECT_EQ(address("FD:1::0").to_string(), "fd:1::");
  EXPECT_EQ(address("::ffff:10.0.0.1").unmapped(), address("10.0.0.1"));
  EXPECT_EQ(address("10.0.0.1").mapped(), address("::ffff:10.0.0.1"));
  for (const char* text : {"", "10.0.0", "10.0.0.256", "10.0.0.1:80", "[::1]", "::1%eth0", "example.com"}) {
    EXPECT_FALSE(IpAddress::parse(text).has_value()) << text;
  }
  // The addition carries across byte and group borders: .255 plus 1 moves into the third byte, and
  // 0xffff plus 0x10001 is 0x20000, written as the groups 2:0.
  EXPECT_EQ(address("10.0.0.255").plus(1), address("10.0.1.0"));
  EXPECT_EQ(address("fd::ffff").plus(0x10001), address("fd::2:0"));
}

// CIDR texts: the network is masked, and malformed texts give "invalid CIDR address: %s".
TEST(IpNetTest, ParsesCidrText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Host bits are cleared on parsing: /120 leaves the last 8 bits to hosts, so the 17 in
  // "fd:1::17/120" becomes zero.
  for (const Case& c :
       {Case{"10.1.2.3/8", "10.0.0.0/8"}, Case{"0.0.0.0/0", "0.0.0.0/0"}, Case{"192.168.1.7/32", "192.168.1.7/32"},
        Case{"fd:1::17/120", "fd:1::/120"}, Case{"::/0", "::/0"}, Case{"fd::1/128", "fd::1/128"}}) {
    auto net = IpNet::parse(c.text);
    ASSERT_TRUE(net.has_value()) << c.text;
    EXPECT_EQ(net->to_string(), c.expected);
  }
  // The prefix length must be plain digits within the family's limit, 32 or 128. A sign, a leading
  // zero, an empty length and a second slash are each refused.
  for (const char* text : {"10.0.0.0", "10.0.0.0/33", "fd::/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/+8",
                           "10.0.0.0/08", "x/8", "/8", "10.0.0.0/8/8"}) {
    auto net = IpNet::parse(text);
    ASSERT_FALSE(net.has_value()) << text;
    EXPECT_EQ(net.error().message(), std::string("invalid CIDR address: ") + text);
  }
}

// Range membership in both families, including an IPv4 host spelled as a mapped IPv6 address.
TEST(IpNetTest, ContainsAddresses) {
  const auto v4 = IpNet::parse("10.0.0.0/8").value();
  EXPECT_TRUE(v4.contains(address("10.0.0.0")));
  EXPECT_TRUE(v4.contains(address("10.255.255.255")));
  EXPECT_FALSE(v4.contains(address("11.0.0.0")));
  EXPECT_FALSE(v4.contains(address("9.255.255.255")));
  EXPECT_TRUE(v4.contains(address("::ffff:10.1.1.1")));
  // The first byte of a00::1 is 0x0a, the same as 10, so comparing leading bits without regard to
  // the family would wrongly match here.
  EXPECT_FALSE(v4.contains(address("a00::1")));

  // The prefix ends inside a byte: /27 leaves 5 bits, or 32 addresses, so the range runs from .64
  // to .95 and both neighbours lie outside.
  const auto odd_prefix = IpNet::parse("192.168.0.64/27").value();
  EXPECT_TRUE(odd_prefix.contains(address("192.168.0.95")));
  EXPECT_FALSE(odd_prefix.contains(address("192.168.0.96")));
  EXPECT_FALSE(odd_prefix.contains(address("192.168.0.63")));

  const auto v6 = IpNet::parse("fd:1::/120").value();
  EXPECT_TRUE(v6.contains(address("fd:1::ff")));
  EXPECT_FALSE(v6.contains(address("fd:1::100")));
  EXPECT_FALSE(v6.contains(address("10.0.0.1")));

  // This range holds the mapped form of the whole IPv4 space, so a plain IPv4 address counts as
  // inside it, unlike in the fd:1::/120 range above.
  const auto mapped = IpNet::parse("::ffff:0:0/96").value();
  EXPECT_TRUE(mapped.contains(address("1.2.3.4")));

  EXPECT_TRUE(IpNet::parse("0.0.0.0/0").value().contains(address("255.255.255.255")));
  EXPECT_TRUE(IpNet::parse("::/0").value().contains(address("fd::1")));
}

// The blacklist option's JSON and text forms, with the message naming the bad entry.
TEST(IpNetTest, BlacklistForms) {
  auto list = blacklist_from_json(nlohmann::json{"10.0.0.0/8", "fd::/16"});
  ASSERT_TRUE(list.has_value());
  // The outer check is for a parse error and this one for a missing option, which is how null is
  // read below.
  ASSERT_TRUE(list->has_value());
  EXPECT_EQ(nlohmann::json(**list).dump(), R"(["10.0.0.0/8","fd::/16"])");
  EXPECT_EQ(blacklist_from_json(nullptr).value(), std::nullopt);

  EXPECT_EQ(blacklist_from_json(nlohmann::json{"10.0.0.0/8", "10.0.0.1"}).error().message(),
            "failed to parse CIDR '10.0.0.1': invalid CIDR address: 10.0.0.1");
  EXPECT_EQ(blacklist_from_json(nlohmann::json("10.0.0.0/8")).error().message(),
            R"('"10.0.0.0/8"' is not a valid blacklistIPs value)");

  auto text = blacklist_from_text("10.0.0.0/8, 192.168.0.0/16");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 2U);
  EXPECT_EQ(blacklist_from_text("").value().size(), 0U);
  // A trailing comma leaves an empty last entry, which fails as a CIDR, while a wholly empty text
  // is a valid list of no ranges.
  EXPECT_EQ(blacklist_from_text("10.0.0.0/8,").error().message(), "failed to parse CIDR '': invalid CIDR address: ");
}

}  // namespace
}  // namespace vexa::net
