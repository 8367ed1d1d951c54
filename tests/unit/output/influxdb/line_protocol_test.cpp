#include "output/influxdb/line_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/registry.h"
#include "metrics/sample_queue.h"
#include "output/influxdb/influxdb_transport.h"
#include "unit/output/output_test_support.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;

std::string escaped_key(std::string_view text) {
  std::string out;
  append_escaped_key(out, text);
  return out;
}

// Separators are escaped; a line break can never start a new point; quotes and backslashes in
// string values are escaped.
TEST(InfluxLineProtocolTest, EscapesNamesAndValues) {
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"plain", "plain"},
      {"a b,c=d", R"(a\ b\,c\=d)"},
      {"two\nlines\r", R"(two\nlines\r)"},
  };
  for (const auto& [text, expected] : keys) EXPECT_EQ(escaped_key(text), expected) << text;

  std::string measurement;
  append_escaped_measurement(measurement, "m e,a=s");
  EXPECT_EQ(measurement, R"(m\ e\,a=s)");

  std::string value;
  append_quoted_field_value(value, "say \"hi\"\\\nbye");
  EXPECT_EQ(value, "\"say \\\"hi\\\"\\\\\nbye\"");

  EXPECT_EQ(create_database_statement("k; DROP DATABASE other"), R"(CREATE DATABASE "k; DROP DATABASE other")");
  EXPECT_EQ(create_database_statement(R"(a"b\c)"), R"(CREATE DATABASE "a\"b\\c")");
}

struct LinePointFixture : ::testing::Test {
  metrics::Registry registry;
  metrics::Metric* http_reqs = registry.must_new_metric("http_reqs", metrics::MetricType::counter);

  std::string line(const std::vector<std::string>& tags_as_fields, const metrics::TagSet& tags, double value,
                   metrics::Metadata metadata = {}, InfluxPrecision precision = InfluxPrecision::nanoseconds) {
    auto kinds = parse_influx_field_kinds(tags_as_fields);
    EXPECT_TRUE(kinds);
    LinePointWriter writer(*kinds, precision);
    std::string out;
    auto sample = testing::one_sample(http_reqs, tags, value, testing::test_time(1500ms), std::move(metadata));
    writer.append_point(out, sample->sample_list()[0]);
    return out;
  }
};

// Tags named in the kinds become fields of that kind (or strings when they do not convert);
// metadata named there does too; empty tags are left out.
TEST_F(LinePointFixture, WritesTagsAndFields) {
  const auto tags = registry.root_tag_set()
                        .with("method", "GET")
                        .with("status", "200")
                        .with("url", "http://x/a b")
                        .with("vu", "7")
                        .with("empty", "");
  EXPECT_EQ(line({"vu:int", "url"}, tags, 1, {{"iter", "3"}, {"trace_id", "abc"}}),
            "http_reqs,method=GET,status=200 url=\"http://x/a b\",vu=7i,value=1 1704067201500000000\n");
  EXPECT_EQ(line({"vu:int", "iter:int"}, registry.root_tag_set().with("vu", "seven"), 2.5, {{"iter", "3"}},
                 InfluxPrecision::milliseconds),
            "http_reqs vu=\"seven\",iter=3i,value=2.5 1704067201500\n");
  EXPECT_EQ(line({"ok:bool", "ratio:float"}, registry.root_tag_set().with("ok", "True").with("ratio", "0.25"), 1, {},
                 InfluxPrecision::seconds),
            "http_reqs ok=true,ratio=0.25,value=1 1704067201\n");
}

// A tag value ending in a backslash would escape the separator after it: it goes into a string
// field. A newline in a tag stays within its line.
TEST_F(LinePointFixture, KeepsAwkwardTagValuesInTheirPoint) {
  const auto tags = registry.root_tag_set().with("path", "C:\\").with("name", "a\nb=c");
  EXPECT_EQ(line({}, tags, 1), "http_reqs,name=a\\nb\\=c path=\"C:\\\\\",value=1 1704067201500000000\n");
}

// Values InfluxDB cannot store make no point at all.
TEST_F(LinePointFixture, SkipsValuesInfluxCannotStore) {
  EXPECT_EQ(line({}, registry.root_tag_set(), std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(line({}, registry.root_tag_set(), std::numeric_limits<double>::infinity()), "");
}

}  // namespace
}  // namespace vexa::output
