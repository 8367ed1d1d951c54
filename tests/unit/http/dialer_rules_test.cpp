/*
 * These tests drive the step that turns a request's host into an address, partly through the
 * dialer and resolver alone and partly through a whole transport with a local server. Settings go
 * into a Dialer, which the transport receives as a shared pointer in its options and consults when
 * a request starts. Lookups are answered by an in-memory table instead of the system, so the
 * outcomes don't depend on the machine's DNS. The table's call counter shows whether a name was
 * really asked for or came from the cache. Time is simulated where the cache's age matters.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "net/dialer.h"
#include "net/resolver.h"
#include "support/http_fixture_server.h"
#include "transport_harness.h"

namespace vexa::http {
namespace {

using test_support::FixtureResponse;
using test_support::HttpFixtureServer;
using testing::TransportHarness;

// Dereferences the parse result unchecked, so pass only valid address literals.
net::IpAddress ip(std::string_view text) { return *net::IpAddress::parse(text); }

// A lookup that answers from a table and counts its calls.
struct TableLookup {
  std::map<std::string, std::vector<net::IpAddress>, std::less<>> table;
  // The counter sits behind a shared pointer so that the const call operator can raise it, and so
  // that copies of the lookup count into the same number the test reads.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  net::LookupResult operator()(std::string_view host) const {
    ++*calls;
    if (auto found = table.find(host); found != table.end()) return found->second;
    return std::unexpected(net::LookupFailure{.no_such_host = true, .reason = "no such host"});
  }
};

// A blocked name is refused before any connection is made, with 1111; the pattern's parent
// domain itself is allowed.
TEST(DialerRules, BlockedHostnameRefusedBeforeConnecting) {
  HttpFixtureServer server;
  server.respond("/", FixtureResponse{.body = "reached"});
  auto blocked = net::HostnameTrie::from_patterns({"*.example.test"});
  // Both names lead to the loopback server, so the block pattern alone decides which of the two
  // requests gets through.
  auto hosts = net::Hosts::from_entries({{"example.test", "127.0.0.1"}, {"a.example.test", "127.0.0.1"}});
  ASSERT_TRUE(blocked && hosts);
  TransportOptions options;
  options.dialer = std::make_shared<net::Dialer>(net::DialerSettings{.blocked_hostnames = *blocked, .hosts = *hosts});
  TransportHarness harness(options);
  const std::string port = std::to_string(server.port());
  HttpResult refused = harness.run(harness.request("http://a.example.test:" + port + "/"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error_code, 1111u);
  EXPECT_EQ(refused->error, "hostname is blocked");
  // Read before the second request, which does connect and would raise the count.
  EXPECT_EQ(server.connections_accepted(), 0u);
  HttpResult allowed = harness.run(harness.request("http://example.test:" + port + "/"));
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->body, "reached");
}

// Host overrides pick the address (and the port when the entry names one); the blacklist applies
// to overrides too.
TEST(DialerRules, OverridesAndBlacklist) {
  auto hosts =
      net::Hosts::from_entries({{"api.test", "10.0.0.1"}, {"api.test:443", "10.0.0.2:8443"}, {"db.test", "10.9.9.9"}});
  auto range = net::IpNet::parse("10.9.0.0/16");
  ASSERT_TRUE(hosts && range);
  net::Dialer dialer(net::DialerSettings{.blacklist = {*range}, .hosts = *hosts});
  auto plain = dialer.resolve("api.test", 8080);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->ip, ip("10.0.0.1"));
  EXPECT_EQ(plain->port, 8080);
  auto with_port = dialer.resolve_address("api.test:443");
  ASSERT_TRUE(with_port.has_value());
  EXPECT_EQ(with_port->ip, ip("10.0.0.2"));
  EXPECT_EQ(with_port->port, 8443);
  auto blacklisted = dialer.resolve("db.test", 80);
  ASSERT_FALSE(blacklisted.has_value());
  EXPECT_EQ(blacklisted.error().code, net::NetworkErrorCode::blacklisted_ip);
  EXPECT_EQ(blacklisted.error().detail, "IP (10.9.9.9) is in a blacklisted range (10.9.0.0/16)");
  EXPECT_EQ(dialer.resolve("10.9.1.1", 80).error().code, net::NetworkErrorCode::blacklisted_ip);
}

// Policy filters families; round robin cycles through the addresses with an 8-bit counter.
TEST(Resolver, PolicyAndSelection) {
  TableLookup lookup;
  lookup.table["three.test"] = {ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.3")};
  // The table holds only IPv4 addresses for this name, so the policy filters out all three. A
  // lookup that succeeded but has nothing left is reported like an unknown name.
  net::Resolver only_v6(net::ResolverSettings{.select = net::DnsSelect::first, .policy = net::DnsPolicy::only_ipv6},
                        lookup);
  auto none = only_v6.lookup_ip("three.test");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, net::NetworkErrorCode::dns_no_such_host);
  EXPECT_EQ(none.error().detail, "lookup three.test: no such host");

  net::Resolver round_robin(net::ResolverSettings{.select = net::DnsSelect::round_robin}, lookup);
  std::vector<net::IpAddress> picked;
  for (int index = 0; index < 258; ++index) picked.push_back(*round_robin.lookup_ip("three.test"));
  EXPECT_EQ(picked[0], ip("10.0.0.1"));
  EXPECT_EQ(picked[1], ip("10.0.0.2"));
  EXPECT_EQ(picked[2], ip("10.0.0.3"));
  EXPECT_EQ(picked[3], ip("10.0.0.1"));
  EXPECT_EQ(picked[255], ip("10.0.0.1"));  // counter 255 % 3 == 0
  EXPECT_EQ(picked[256], ip("10.0.0.1"));  // wrapped to 0
}

// With a TTL the resolver asks the system once per name until the entry is older than the TTL.
TEST(Resolver, CachesForTheTtl) {
  base::SimClock clock;
  TableLookup lookup;
  lookup.table["cached.test"] = {ip("10.1.1.1")};
  net::Resolver resolver(net::ResolverSettings{.ttl = std::chrono::minutes(5), .select = net::DnsSelect::first}, lookup,
                         clock);
  ASSERT_TRUE(resolver.lookup_ip("cached.test").has_value());
  ASSERT_TRUE(resolver.lookup_ip("cached.test").has_value());
  EXPECT_EQ(*lookup.calls, 1);
  EXPECT_TRUE(resolver.is_cached("cached.test"));
  // Six minutes puts the entry past its five-minute TTL without any real waiting.
  clock.advance(std::chrono::minutes(6));
  EXPECT_FALSE(resolver.is_cached("cached.test"));
  ASSERT_TRUE(resolver.lookup_ip("cached.test").has_value());
  EXPECT_EQ(*lookup.calls, 2);
}

// A name that needs the system resolver is looked up off the worker thread and still connects.
TEST(DialerRules, LookupOffTheWorkerThread) {
  HttpFixtureServer server;
  server.respond("/", FixtureResponse{.body = "found"});
  TableLookup lookup;
  lookup.table["named.test"] = {ip("127.0.0.1")};
  TransportOptions options;
  auto resolver = std::make_shared<net::Resolver>(net::ResolverSettings{}, lookup);
  options.dialer = std::make_shared<net::Dialer>(net::DialerSettings{.resolver = resolver});
  TransportHarness harness(options);
  HttpResult result = harness.run(harness.request("http://named.test:" + std::to_string(server.port()) + "/"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->body, "found");
  // One request costs exactly one lookup, which also proves that the name went through the table.
  EXPECT_EQ(*lookup.calls, 1);
}

}  // namespace
}  // namespace vexa::http
