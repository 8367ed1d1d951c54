#include "output/influxdb/influxdb_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/influxdb/line_protocol.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// User information, host, database path and query keys each set their field.
TEST(InfluxdbConfigTest, ReadsTheArgumentUrl) {
  auto config = influxdb_config_from_argument(
      "http://alice:s%40cret@db.example:8086/mydb?precision=s&insecure=true"
      "&payload_size=1024&concurrentWrites=2&pushInterval=3s"
      "&retention=week&consistency=all");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->address.value(), "http://db.example:8086");
  EXPECT_EQ(config->database.value(), "mydb");
  EXPECT_EQ(config->username.value(), "alice");
  EXPECT_EQ(config->password.value(), "s@cret");
  EXPECT_EQ(config->precision.value(), "s");
  EXPECT_TRUE(config->insecure.value());
  EXPECT_EQ(config->payload_size.value(), 1024);
  EXPECT_EQ(config->concurrent_writes.value(), 2);
  EXPECT_EQ(config->push_interval.value(), 3s);
  EXPECT_EQ(config->retention.value(), "week");
  EXPECT_EQ(config->consistency.value(), "all");

  auto udp = influxdb_config_from_argument("udp://127.0.0.1:8089");
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->address.value(), "udp://127.0.0.1:8089");
  EXPECT_FALSE(udp->database.valid());

  auto repeated = influxdb_config_from_argument("http://h/db?tagsAsFields=vu:int&tagsAsFields=url");
  ASSERT_TRUE(repeated);
  EXPECT_THAT(repeated->tags_as_fields, ElementsAre("vu:int", "url"));

  auto empty_insecure = influxdb_config_from_argument("http://h/db?insecure=");
  ASSERT_TRUE(empty_insecure);
  EXPECT_FALSE(empty_insecure->insecure.valid());

  const std::pair<std::string_view, std::string_view> failures[] = {
      {"http://h/db?insecure=yes", "insecure must be true or false, not yes"},
      {"http://h/db?colour=red", "unknown query parameter: colour"},
      {"http://h/db?payload_size=big", "payload_size must be a decimal integer, not \"big\""},
  };
  for (const auto& [argument, message] : failures) {
    auto parsed = influxdb_config_from_argument(argument);
    ASSERT_FALSE(parsed) << argument;
    EXPECT_EQ(parsed.error().message(), message);
  }
  EXPECT_FALSE(influxdb_config_from_argument("http://h/db?pushInterval=soon"));
}

// Defaults, then the collectors entry, the environment and the argument; the payload size only
// when above 0 and the tag list only when not empty.
TEST(InfluxdbConfigTest, ConsolidatesLayersInOrder) {
  auto defaults = consolidate_influxdb_config(std::nullopt, {}, "");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->address.value(), "http://localhost:8086");
  EXPECT_EQ(defaults->database.value(), "vexa");
  EXPECT_EQ(defaults->push_interval.value(), 1s);
  EXPECT_EQ(defaults->concurrent_writes.value(), 4);
  EXPECT_THAT(defaults->tags_as_fields, ElementsAre("vu", "iter", "url"));

  const nlohmann::json collectors = {{"addr", "http://json:8086"},
                                     {"db", "jsondb"},
                                     {"payloadSize", 900},
                                     {"pushInterval", "2s"},
                                     {"tagsAsFields", {"vu:int"}}};
  auto from_json = consolidate_influxdb_config(collectors, {}, "");
  ASSERT_TRUE(from_json) << from_json.error().message();
  EXPECT_EQ(from_json->address.value(), "http://json:8086");
  EXPECT_EQ(from_json->payload_size.value(), 900);
  EXPECT_EQ(from_json->push_interval.value(), 2s);
  EXPECT_THAT(from_json->tags_as_fields, ElementsAre("vu:int"));

  const std::map<std::string, std::string> environment = {{"VEXA_INFLUXDB_DB", "envdb"},
                                                          {"VEXA_INFLUXDB_PAYLOAD_SIZE", "0"},
                                                          {"VEXA_INFLUXDB_TAGS_AS_FIELDS", "iter:int, url"},
                                                          {"VEXA_INFLUXDB_PASSWORD", "pw"},
                                                          {"VEXA_INFLUXDB_INSECURE", "true"}};
  auto with_environment = consolidate_influxdb_config(collectors, environment, "");
  ASSERT_TRUE(with_environment);
  EXPECT_EQ(with_environment->database.value(), "envdb");
  EXPECT_EQ(with_environment->payload_size.value(), 900);
  EXPECT_THAT(with_environment->tags_as_fields, ElementsAre("iter:int", "url"));
  EXPECT_EQ(with_environment->password.value(), "pw");
  EXPECT_TRUE(with_environment->insecure.value());

  auto with_argument = consolidate_influxdb_config(collectors, environment, "http://arg:1/argdb");
  ASSERT_TRUE(with_argument);
  EXPECT_EQ(with_argument->address.value(), "http://arg:1");
  EXPECT_EQ(with_argument->database.value(), "argdb");
  EXPECT_THAT(with_argument->tags_as_fields, ElementsAre("iter:int", "url"));

  EXPECT_FALSE(consolidate_influxdb_config(nlohmann::json{{"insecure", "maybe"}}, {}, ""));
  EXPECT_FALSE(consolidate_influxdb_config(std::nullopt, {{"VEXA_INFLUXDB_CONCURRENT_WRITES", "x"}}, ""));
  EXPECT_FALSE(consolidate_influxdb_config(std::nullopt, {{"VEXA_INFLUXDB_INSECURE", "yes"}}, ""));
}

// Tags written as fields: kinds by name, a name twice or an unknown kind fails.
TEST(InfluxdbConfigTest, ParsesFieldKinds) {
  auto kinds = parse_influx_field_kinds({"vu:int", "url", "ok:bool", "ratio:float"});
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->at("vu"), InfluxFieldKind::integer);
  EXPECT_EQ(kinds->at("url"), InfluxFieldKind::string);
  EXPECT_EQ(kinds->at("ok"), InfluxFieldKind::boolean);
  EXPECT_EQ(kinds->at("ratio"), InfluxFieldKind::floating);

  auto twice = parse_influx_field_kinds({"vu", "vu:int"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "a tag name (vu) shows up more than once in InfluxDB field type configurations");
  auto unknown = parse_influx_field_kinds({"vu:number"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "an invalid type (number) is specified for an InfluxDB field (vu)");
}

}  // namespace
}  // namespace vexa::output
