#include "output/csv/csv_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output_test_support.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The argument is a bare file name or key=value pairs; bad pairs fail with their messages.
TEST(CsvConfigTest, ReadsTheArgument) {
  auto bare = csv_config_from_argument("results.csv");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->file_name, base::NullString::of("results.csv"));
  EXPECT_FALSE(bare->save_interval.valid());

  auto pairs = csv_config_from_argument("fileName=a.csv,timeFormat=rfc3339,saveInterval=2s");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->file_name.value(), "a.csv");
  EXPECT_EQ(pairs->time_format.value(), "rfc3339");
  EXPECT_EQ(pairs->save_interval.value(), 2s);

  const std::pair<std::string_view, std::string_view> failures[] = {
      {"fileName=a.csv,saveInterval", R"(couldn't parse "fileName=a.csv,saveInterval" as argument for csv output)"},
      {"fileName=a.csv,,", R"(couldn't parse "fileName=a.csv,," as argument for csv output)"},
      {"filename=a.csv", R"(unknown key "filename" as argument for csv output)"},
  };
  for (const auto& [argument, message] : failures) {
    auto parsed = csv_config_from_argument(argument);
    ASSERT_FALSE(parsed) << argument;
    EXPECT_EQ(parsed.error().message(), message);
  }
  EXPECT_FALSE(csv_config_from_argument("saveInterval=soon"));
}

// Layers apply in order: defaults, collectors entry, environment, argument.
TEST(CsvConfigTest, ConsolidatesLayersInOrder) {
  const nlohmann::json collectors = {{"file_name", "json.csv"}, {"save_interval", 3000}, {"time_format", "unix_nano"}};
  auto from_json = consolidate_csv_config(collectors, {}, "");
  ASSERT_TRUE(from_json);
  EXPECT_EQ(from_json->file_name.value(), "json.csv");
  EXPECT_EQ(from_json->save_interval.value(), 3s);

  auto with_environment =
      consolidate_csv_config(collectors, {{"VEXA_CSV_FILENAME", "env.csv"}, {"VEXA_CSV_SAVE_INTERVAL", "5s"}}, "");
  ASSERT_TRUE(with_environment);
  EXPECT_EQ(with_environment->file_name.value(), "env.csv");
  EXPECT_EQ(with_environment->save_interval.value(), 5s);
  EXPECT_EQ(with_environment->time_format.value(), "unix_nano");

  auto with_argument = consolidate_csv_config(collectors, {{"VEXA_CSV_FILENAME", "env.csv"}}, "arg.csv");
  ASSERT_TRUE(with_argument);
  EXPECT_EQ(with_argument->file_name.value(), "arg.csv");

  auto defaults = consolidate_csv_config(std::nullopt, {}, "");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->file_name.value(), "file.csv");
  EXPECT_EQ(defaults->save_interval.value(), 1s);
  EXPECT_EQ(defaults->time_format.value(), "unix");

  EXPECT_FALSE(consolidate_csv_config(nlohmann::json{{"save_interval", true}}, {}, ""));
  EXPECT_FALSE(consolidate_csv_config(std::nullopt, {{"VEXA_CSV_SAVE_INTERVAL", "often"}}, ""));
}

// Time format names match exactly, then lower-cased.
TEST(CsvConfigTest, ParsesTimeFormats) {
  EXPECT_EQ(parse_csv_time_format("unix_milli"), CsvTimeFormat::unix_milli);
  EXPECT_EQ(parse_csv_time_format("RFC3339_NANO"), CsvTimeFormat::rfc3339_nano);
  auto unknown = parse_csv_time_format("iso8601");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "iso8601 does not belong to TimeFormat values");
}

struct CsvOutputFixture : ::testing::Test {
  testing::ParamsFixture fixture;
  metrics::Registry registry;
  metrics::Metric* http_reqs = registry.must_new_metric("http_reqs", metrics::MetricType::counter);

  base::Result<std::shared_ptr<CsvOutput>> make(std::string argument) {
    fixture.params.config_argument = std::move(argument);
    return CsvOutput::create(fixture.params);
  }

  // Runs one output over the samples and returns the file's text.
  std::string write_samples(std::string argument, const std::string& path, const SampleBatch& batch) {
    auto output = make(std::move(argument));
    EXPECT_TRUE(output) << output.error().message();
    if (!output) return {};
    EXPECT_TRUE((*output)->start());
    (*output)->add_metric_samples(batch);
    EXPECT_TRUE((*output)->stop());
    return fixture.files->read_file(path).value_or("<missing>");
  }
};

// The header lists the enabled system tags (without vu and iter) sorted; each row carries the
// tag columns, the other tags and the metadata, leaving disabled system tags out entirely.
TEST_F(CsvOutputFixture, WritesHeaderAndRowsWithTagColumns) {
  config::Options options;
  options.system_tags = metrics::SystemTagSet::from_names(std::vector<std::string>{"status", "method", "vu", "url"});
  fixture.params.script_options = options;
  const auto tags = registry.root_tag_set()
                        .with("status", "200")
                        .with("method", "GET")
                        .with("name", "disabled system tag")
                        .with("custom", "a,b");
  const std::string text = write_samples(
      "/work/out.csv", "/work/out.csv",
      {testing::one_sample(http_reqs, tags, 1, testing::test_time(1500ms), {{"vu", "2"}, {"trace_id", "abc"}})});
  EXPECT_EQ(text,
            "metric_name,timestamp,metric_value,method,status,url,extra_tags,metadata\n"
            "http_reqs,1704067201,1.000000,GET,200,,\"custom=a,b\",trace_id=abc&vu=2\n");
}

// The default system tags make the default columns.
TEST_F(CsvOutputFixture, DefaultColumns) {
  auto output = make("/work/default.csv");
  ASSERT_TRUE(output);
  EXPECT_EQ((*output)->description(), "csv (/work/default.csv)");
  EXPECT_THAT((*output)->header(),
              ElementsAre("metric_name", "timestamp", "metric_value", "check", "error", "error_code",
                          "expected_response", "group", "method", "name", "proto", "scenario", "service", "status",
                          "subproto", "tls_version", "url", "extra_tags", "metadata"));
}

// Every time format writes the sample time as specified.
TEST_F(CsvOutputFixture, WritesEachTimeFormat) {
  config::Options options;
  options.system_tags = metrics::SystemTagSet();
  fixture.params.script_options = options;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"unix", "1704067201"},
      {"unix_milli", "1704067201234"},
      {"unix_micro", "1704067201234567"},
      {"unix_nano", "1704067201234567800"},
      {"rfc3339", "2024-01-01T00:00:01Z"},
      {"rfc3339_nano", "2024-01-01T00:00:01.2345678Z"},
  };
  for (const auto& [format, timestamp] : cases) {
    const std::string text =
        write_samples("fileName=times.csv,timeFormat=" + std::string(format), "/work/times.csv",
                      {testing::one_sample(http_reqs, registry.root_tag_set(), 0.5, testing::test_time(1234567800ns))});
    EXPECT_EQ(text, "metric_name,timestamp,metric_value,extra_tags,metadata\nhttp_reqs," + std::string(timestamp) +
                        ",0.500000,,\n")
        << format;
  }
}

// A ".gz" file name yields a gzip stream with the header and rows.
TEST_F(CsvOutputFixture, CompressesGzipFiles) {
  config::Options options;
  options.system_tags = metrics::SystemTagSet();
  fixture.params.script_options = options;
  const std::string compressed = write_samples("/work/out.csv.gz", "/work/out.csv.gz",
                                               {testing::one_sample(http_reqs, registry.root_tag_set(), 2)});
  EXPECT_EQ(testing::gunzip(compressed),
            "metric_name,timestamp,metric_value,extra_tags,metadata\n"
            "http_reqs,1704067200,2.000000,,\n");
}

// "-" writes to standard output.
TEST_F(CsvOutputFixture, WritesToStandardOutput) {
  auto output = make("fileName=-");
  ASSERT_TRUE(output);
  EXPECT_EQ((*output)->description(), "csv (stdout)");
  ASSERT_TRUE((*output)->start());
  ASSERT_TRUE((*output)->stop());
  EXPECT_THAT(fixture.standard_output->text(), ::testing::StartsWith("metric_name,timestamp,metric_value,"));
}

// Construction fails on an uncreatable file or a bad time format; a bad save interval fails the start.
TEST_F(CsvOutputFixture, ReportsBadSettings) {
  ASSERT_TRUE(fixture.files->write_file("/work/plain-file", "x"));
  auto bad_path = make("/work/plain-file/out.csv");
  ASSERT_FALSE(bad_path);
  EXPECT_THAT(bad_path.error().message(), HasSubstr("not a directory"));

  auto bad_format = make("fileName=/work/a.csv,timeFormat=weekly");
  ASSERT_FALSE(bad_format);
  EXPECT_EQ(bad_format.error().message(), "weekly does not belong to TimeFormat values");

  auto zero_interval = make("fileName=/work/a.csv,saveInterval=0s");
  ASSERT_TRUE(zero_interval);
  auto started = (*zero_interval)->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "metric flush period should be positive but was 0s");
}

}  // namespace
}  // namespace vexa::output
