/*
 * Covers the table that redirects dialled hosts to other targets. parse_host_target splits a
 * target text into host, optional IP, zone and port; Hosts maps host patterns, with or without a
 * port, to such targets; and find_target picks the entry for a dialled host and port and fills in
 * a port where the target has none. The tests go from single targets through lookup to the JSON
 * and text forms.
 */
#include "net/hosts.h"

#include <gtest/gtest.h>

namespace vexa::net {
namespace {

// Target texts: IP literals with and without ports, IPv6 in brackets and with zones, and the errors.
TEST(HostTargetTest, ParsesTargets) {
  struct Case {
    const char* text;
    const char* host;
    bool has_ip;
    // Zero stands for a target without a port, and to_string() then writes none.
    std::uint16_t port;
    const char* written;
  };
  // An IPv6 address without brackets is read whole, so the last "1" of "fd::1" is not taken for a
  // port. Brackets are written back only when a port follows: "[fd::1]" comes out as "fd::1". A
  // host name is a valid target too, but leaves ip empty.
  for (const Case& c : {
           Case{"10.0.0.1", "10.0.0.1", true, 0, "10.0.0.1"},
           Case{"10.0.0.2:8443", "10.0.0.2", true, 8443, "10.0.0.2:8443"},
           Case{"fd::1", "fd::1", true, 0, "fd::1"},
           Case{"[fd::1]:443", "fd::1", true, 443, "[fd::1]:443"},
           Case{"[fd::1]", "fd::1", true, 0, "fd::1"},
           Case{"backend.test", "backend.test", false, 0, "backend.test"},
           Case{"backend.test:81", "backend.test", false, 81, "backend.test:81"},
       }) {
    auto target = parse_host_target(c.text);
    ASSERT_TRUE(target.has_value()) << c.text << ": " << target.error().message();
    EXPECT_EQ(target->host, c.host) << c.text;
    EXPECT_EQ(target->ip.has_value(), c.has_ip) << c.text;
    EXPECT_EQ(target->port, c.port) << c.text;
    EXPECT_EQ(target->to_string(), c.written) << c.text;
  }
  // The zone is kept apart from the address, so ip equals plain fe80::1, and to_string() puts the
  // zone back inside the brackets.
  auto zoned = parse_host_target("[fe80::1%eth0]:80");
  ASSERT_TRUE(zoned.has_value());
  EXPECT_EQ(zoned->zone, "eth0");
  EXPECT_EQ(zoned->ip, IpAddress::parse("fe80::1"));
  EXPECT_EQ(zoned->to_string(), "[fe80::1%eth0]:80");

  struct Failure {
    const char* text;
    const char* message;
  };
  // Broken host or bracket syntax gives the general message, while a bad port is quoted
  // separately. 65536 is the first number that no longer fits a 16-bit port.
  for (const Failure& f : {
           Failure{"", "invalid host target ''"},
           Failure{"[fd::1", "invalid host target '[fd::1'"},
           Failure{"[fd::1]x", "invalid host target '[fd::1]x'"},
           Failure{":80", "invalid host target ':80'"},
           Failure{"10.0.0.1:http", "invalid port 'http' in host target '10.0.0.1:http'"},
           Failure{"10.0.0.1:", "invalid port '' in host target '10.0.0.1:'"},
           Failure{"10.0.0.1:65536", "invalid port '65536' in host target '10.0.0.1:65536'"},
           Failure{"[fd::1]:-1", "invalid port '-1' in host target '[fd::1]:-1'"},
       }) {
    auto target = parse_host_target(f.text);
    ASSERT_FALSE(target.has_value()) << f.text;
    EXPECT_EQ(target.error().message(), f.message);
  }
}

// Overrides for dialling: host:port entries first, then host entries that keep the dialled port.
TEST(HostsTest, FindsTargetsForDialling) {
  const auto hosts = Hosts::from_json(nlohmann::json{{"API.test", "10.0.0.1"},
                                                     {"api.test:443", "10.0.0.2:8443"},
                                                     {"*.wild.test", "10.0.0.3:9000"},
                                                     {"*.wild.test:80", "10.0.0.4"}})
                         .value()
                         .value();
  struct Case {
    const char* host;
    std::uint16_t port;
    std::optional<std::string> expected;
  };
  for (const Case& c : {
           Case{"api.test", 8080, "10.0.0.1:8080"},
           Case{"Api.Test", 443, "10.0.0.2:8443"},
           Case{"x.wild.test", 443, "10.0.0.3:9000"},
           Case{"x.wild.test", 80, "10.0.0.4:80"},
           Case{"wild.test", 80, std::nullopt},
           Case{"other.test", 80, std::nullopt},
       }) {
    const auto target = hosts.find_target(c.host, c.port);
    EXPECT_EQ(target ? std::optional(target->to_string()) : std::nullopt, c.expected) << c.host << ":" << c.port;
  }
  // match() returns the target as configured, without a port, since no dialled port is passed to
  // it.
  EXPECT_EQ(hosts.match("api.test")->to_string(), "10.0.0.1");
  EXPECT_EQ(Hosts().find_target("api.test", 80), std::nullopt);
}

// JSON and text forms round-trip with lower-cased keys; bad patterns, targets and shapes fail.
TEST(HostsTest, JsonAndTextForms) {
  const auto hosts = Hosts::from_text("Api.Test=10.0.0.1, api.test:443=[fd::2]:8443").value();
  const nlohmann::json written = hosts;
  EXPECT_EQ(written.dump(), R"({"api.test":"10.0.0.1","api.test:443":"[fd::2]:8443"})");
  // The first value() unwraps the result and the second the optional, which is empty when the JSON
  // was null.
  EXPECT_EQ(Hosts::from_json(written).value().value(), hosts);
  EXPECT_EQ(Hosts::from_text(hosts.to_text()).value(), hosts);
  EXPECT_EQ(Hosts::from_json(nullptr).value(), std::nullopt);

  EXPECT_EQ(Hosts::from_json(nlohmann::json{{"bad host", "10.0.0.1"}}).error().message(),
            "invalid host pattern 'bad host'");
  EXPECT_EQ(Hosts::from_json(nlohmann::json{{"api.test:http", "10.0.0.1"}}).error().message(),
            "invalid host pattern 'api.test:http'");
  EXPECT_EQ(Hosts::from_json(nlohmann::json{{"api.test", "10.0.0.1:x"}}).error().message(),
            "invalid port 'x' in host target '10.0.0.1:x'");
  EXPECT_EQ(Hosts::from_json(nlohmann::json{{"api.test", 1}}).error().message(),
            "'1' is not a valid host target value");
  // An empty array is refused rather than read as an empty table; the JSON form must be an object.
  EXPECT_EQ(Hosts::from_json(nlohmann::json::array()).error().message(), "'[]' is not a valid hosts value");
  EXPECT_EQ(Hosts::from_text("api.test").error().message(),
            "invalid hosts entry 'api.test', expected [pattern]=[target]");
}

}  // namespace
}  // namespace vexa::net
