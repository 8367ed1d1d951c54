#include "net/dns_config.h"

#include <gtest/gtest.h>

namespace vexa::net {
namespace {

using namespace std::chrono_literals;

// Text form: pairs in any order, each part specified only when named; the flag's default text reads
// as the defaults with nothing specified.
TEST(DnsConfigTest, ReadsText) {
  const auto defaults = DnsConfig::from_text("ttl=5m,select=random,policy=preferIPv4").value();
  EXPECT_EQ(defaults, DnsConfig());
  EXPECT_FALSE(defaults.ttl.valid() || defaults.select.valid() || defaults.policy.valid());

  // The same values in another order were typed by the user, so they count as specified.
  const auto reordered = DnsConfig::from_text("policy=preferIPv4,ttl=5m,select=random").value();
  EXPECT_TRUE(reordered.ttl.valid() && reordered.select.valid() && reordered.policy.valid());

  const auto partial = DnsConfig::from_text("select=roundRobin, ttl=inf").value();
  EXPECT_EQ(partial.ttl, base::NullString::of("inf"));
  EXPECT_EQ(partial.select, base::Nullable<DnsSelect>::of(DnsSelect::round_robin));
  EXPECT_FALSE(partial.policy.valid());
  EXPECT_EQ(partial.to_text(), "ttl=inf,select=roundRobin,policy=preferIPv4");
  EXPECT_EQ(DnsConfig().to_text(), "ttl=5m,select=random,policy=preferIPv4");
  EXPECT_EQ(DnsConfig::from_text("").value(), DnsConfig());

  struct Failure {
    const char* text;
    const char* message;
  };
  for (const Failure& f : {
           Failure{"ttl", "no value for key ttl"},
           Failure{"ttl=1s,select", "no value for key select"},
           Failure{"timeout=1s", "unknown DNS configuration field: timeout"},
           Failure{"select=last", "last does not belong to DNSSelect values"},
           Failure{"policy=ipv4", "ipv4 does not belong to DNSPolicy values"},
           Failure{"policy=PreferIPv4", "PreferIPv4 does not belong to DNSPolicy values"},
       }) {
    auto config = DnsConfig::from_text(f.text);
    ASSERT_FALSE(config.has_value()) << f.text;
    EXPECT_EQ(config.error().message(), f.message);
  }
}

// JSON form: each part optional and nullable; written back with null for unspecified parts.
TEST(DnsConfigTest, ReadsAndWritesJson) {
  auto config = DnsConfig::from_json(nlohmann::json{{"ttl", "1m"}, {"select", "first"}, {"policy", nullptr}});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->ttl, base::NullString::of("1m"));
  EXPECT_EQ(config->select, base::Nullable<DnsSelect>::of(DnsSelect::first));
  EXPECT_FALSE(config->policy.valid());
  EXPECT_EQ(config->policy.value(), DnsPolicy::prefer_ipv4);

  const base::OrderedJson written = *config;
  EXPECT_EQ(written.dump(), R"({"ttl":"1m","select":"first","policy":null})");
  EXPECT_EQ(DnsConfig::from_json(nlohmann::json::parse(written.dump())).value(), *config);
  EXPECT_EQ(DnsConfig::from_json(nullptr).value(), DnsConfig());
  EXPECT_EQ(DnsConfig::from_json(nlohmann::json::object()).value(), DnsConfig());

  EXPECT_EQ(DnsConfig::from_json(nlohmann::json{{"policy", "onlyIPv7"}}).error().message(),
            "onlyIPv7 does not belong to DNSPolicy values");
  EXPECT_EQ(DnsConfig::from_json(nlohmann::json{{"select", 2}}).error().message(),
            "DNSSelect should be a string, got 2");
  EXPECT_EQ(DnsConfig::from_json(nlohmann::json{{"ttl", 5000}}).error().message(), "invalid DNS TTL: 5000");
  EXPECT_EQ(DnsConfig::from_json(nlohmann::json("ttl=1s")).error().message(),
            R"('"ttl=1s"' is not a valid DNS configuration value)");
}

// Merging overrides each part independently; defaults fill only unspecified parts.
TEST(DnsConfigTest, MergesPartsIndependently) {
  auto lower = DnsConfig::from_text("ttl=1m,select=first").value();
  const auto higher = DnsConfig::from_text("select=roundRobin,policy=onlyIPv6").value();
  lower.apply(higher);
  EXPECT_EQ(lower.to_text(), "ttl=1m,select=roundRobin,policy=onlyIPv6");
  EXPECT_TRUE(lower.ttl.valid() && lower.select.valid() && lower.policy.valid());

  lower.apply(DnsConfig());
  EXPECT_EQ(lower.to_text(), "ttl=1m,select=roundRobin,policy=onlyIPv6");

  // A part that JSON left null carries no usable value until the defaults are filled in.
  DnsConfig sparse;
  sparse.select = base::Nullable<DnsSelect>();
  const auto filled = sparse.with_defaults();
  EXPECT_EQ(filled, DnsConfig());
  EXPECT_FALSE(filled.select.valid());
  EXPECT_EQ(higher.with_defaults().ttl.value(), "5m");
}

// TTL texts: inf is a year, 0 disables the cache, bare numbers are milliseconds, negatives fail.
TEST(DnsConfigTest, ReadsTtl) {
  struct Case {
    const char* text;
    base::Duration expected;
  };
  for (const Case& c : {Case{"", 5min}, Case{"inf", k_dns_ttl_forever}, Case{"0", 0s}, Case{"0s", 0s},
                        Case{"1500", 1500ms}, Case{"1s", 1s}, Case{"1m30s", 90s}, Case{"1d", 24h}}) {
    auto ttl = parse_dns_ttl(c.text);
    ASSERT_TRUE(ttl.has_value()) << c.text;
    EXPECT_EQ(*ttl, c.expected) << c.text;
  }
  EXPECT_EQ(k_dns_ttl_forever, 365 * 24h);
  for (const char* bad : {"abc", "-1s", "-5", "Inf", "5 m"}) {
    auto ttl = parse_dns_ttl(bad);
    ASSERT_FALSE(ttl.has_value()) << bad;
    EXPECT_EQ(ttl.error().message(), std::string("invalid DNS TTL: ") + bad);
  }
  EXPECT_EQ(DnsConfig::from_text("ttl=abc").value().validate().error().message(), "invalid DNS TTL: abc");
  EXPECT_TRUE(DnsConfig().validate().has_value());
}

}  // namespace
}  // namespace vexa::net
