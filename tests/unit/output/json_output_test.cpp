#include "output/json/json_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/manual_ticks.h"
#include "output/json/json_text.h"
#include "output_test_support.h"

namespace vexa::output {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Numbers take their shortest exact form, in exponent notation below 1e-4 and from 1e6 on.
TEST(JsonTextTest, WritesNumbersInShortestForm) {
  const std::pair<double, std::string_view> cases[] = {
      {1, "1"},           {0, "0"},
      {-2.5, "-2.5"},     {1234567, "1.234567e+06"},
      {999999, "999999"}, {1e6, "1e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {0.1, "0.1"},       {123.456, "123.456"},
      {1e21, "1e+21"},    {-0.000012345, "-1.2345e-05"},
  };
  for (const auto& [value, expected] : cases) {
    std::string out;
    ASSERT_TRUE(append_json_number(out, value));
    EXPECT_EQ(out, expected) << value;
  }
  std::string out;
  EXPECT_FALSE(append_json_number(out, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(out.empty());
}

// Strings are escaped; broken UTF-8 becomes U+FFFD instead of breaking the line.
TEST(JsonTextTest, EscapesStrings) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", R"("plain")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"line\nfeed\ttab\x01", R"("line\nfeed\ttab\u0001")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"esc\"aped then caf\xc3\xa9", "\"esc\\\"aped then caf\xc3\xa9\""},
      {"", R"("")"},
  };
  for (const auto& [text, expected] : cases) {
    // Text already in the buffer stays, also when escaping starts over for non-ASCII text.
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + std::string(expected)) << text;
  }
}

struct JsonOutputFixture : ::testing::Test {
  testing::ParamsFixture fixture;
  metrics::Registry registry;
  metrics::Metric* http_reqs = registry.must_new_metric("http_reqs", metrics::MetricType::counter);
  metrics::Metric* duration =
      registry.must_new_metric("http_req_duration", metrics::MetricType::trend, metrics::ValueType::time);

  std::shared_ptr<Output> make(std::string argument) {
    fixture.params.config_argument = std::move(argument);
    auto output = new_json_output(fixture.params);
    EXPECT_TRUE(output);
    return *output;
  }
};

// The first sample of a metric yields its Metric line, every sample a Point line, in the exact
// key order, with tags, metadata, thresholds, submetrics and nanosecond UTC times.
TEST_F(JsonOutputFixture, WritesMetricAndPointLines) {
  ASSERT_TRUE(duration->add_submetric("status:200"));
  auto output = make("results.json");
  EXPECT_EQ(output->description(), "json (results.json)");
  output->set_thresholds(
      {{"http_req_duration",
        {{"p(95)<500", false, {}}, {"max<1000", true, base::NullDuration::of(std::chrono::seconds(90))}}}});
  ASSERT_TRUE(output->start());

  const auto tags = registry.root_tag_set().with("status", "200").with("method", "GET");
  output->add_metric_samples(
      {testing::one_sample(http_reqs, tags, 1, testing::test_time(123456789ns), {{"vu", "3"}, {"iter", "7"}}),
       testing::one_sample(http_reqs, registry.root_tag_set(), 1234567, testing::test_time(1s))});
  output->add_metric_samples({testing::one_sample(duration, tags, 12.5, testing::test_time(500ms))});
  ASSERT_TRUE(output->stop());

  const auto text = fixture.files->read_file("/work/results.json");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(
      *text,
      R"({"type":"Metric","data":{"name":"http_reqs","type":"counter","contains":"default","thresholds":[],"submetrics":null},"metric":"http_reqs"})"
      "\n"
      R"({"metric":"http_reqs","type":"Point","data":{"time":"2024-01-01T00:00:00.123456789Z","value":1,"tags":{"method":"GET","status":"200"},"metadata":{"iter":"7","vu":"3"}}})"
      "\n"
      R"({"metric":"http_reqs","type":"Point","data":{"time":"2024-01-01T00:00:01Z","value":1.234567e+06,"tags":null}})"
      "\n"
      R"({"type":"Metric","data":{"name":"http_req_duration","type":"trend","contains":"time","thresholds":[{"threshold":"p(95)<500","abortOnFail":false,"delayAbortEval":null},{"threshold":"max<1000","abortOnFail":true,"delayAbortEval":"1m30s"}],"submetrics":[{"name":"http_req_duration{status:200}","suffix":"status:200","tags":{"status":"200"}}]},"metric":"http_req_duration"})"
      "\n"
      R"({"metric":"http_req_duration","type":"Point","data":{"time":"2024-01-01T00:00:00.5Z","value":12.5,"tags":{"method":"GET","status":"200"}}})"
      "\n");
}

// Later flushes write only Point lines for metrics already described.
TEST_F(JsonOutputFixture, DescribesEachMetricOnce) {
  base::ManualTicks ticks;
  fixture.params.make_ticker = ticks.factory();
  auto output = make("/out/once.json");
  ASSERT_TRUE(output->start());
  output->add_metric_samples({testing::one_sample(http_reqs, registry.root_tag_set(), 1)});
  ticks.tick();
  // The flush is observable only through the file; wait for it rather than for time.
  for (int i = 0; i < 10000 && fixture.files->read_file("/out/once.json").value_or("").empty(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  output->add_metric_samples({testing::one_sample(http_reqs, registry.root_tag_set(), 2)});
  ASSERT_TRUE(output->stop());
  const std::string text = fixture.files->read_file("/out/once.json").value_or("");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.find(R"("type":"Metric")"), text.rfind(R"("type":"Metric")"));
  EXPECT_THAT(text, HasSubstr(R"("value":2,)"));
}

// A ".gz" name yields a gzip stream of the same lines.
TEST_F(JsonOutputFixture, CompressesGzipFiles) {
  auto output = make("/work/results.json.gz");
  ASSERT_TRUE(output->start());
  std::vector<metrics::SampleContainerPtr> batch;
  for (int i = 0; i < 2000; ++i) batch.push_back(testing::one_sample(http_reqs, registry.root_tag_set(), i));
  output->add_metric_samples(batch);
  ASSERT_TRUE(output->stop());
  const std::string compressed = fixture.files->read_file("/work/results.json.gz").value_or("");
  ASSERT_GE(compressed.size(), 2u);
  EXPECT_EQ(compressed.substr(0, 2), "\x1f\x8b");
  const std::string text = testing::gunzip(compressed);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2001);
  EXPECT_THAT(text, HasSubstr(R"("value":1999,"tags":null}})"
                              "\n"));
}

// A flush of many samples and more distinct tag sets than the output keeps texts for writes every
// line in order and whole, plain and compressed.
TEST_F(JsonOutputFixture, WritesLargeFlushesWhole) {
  constexpr int k_samples = 24000;
  constexpr int k_distinct_urls = 12000;
  std::vector<metrics::SampleContainerPtr> batch;
  std::string expected =
      R"({"type":"Metric","data":{"name":"http_reqs","type":"counter","contains":"default","thresholds":[],"submetrics":null},"metric":"http_reqs"})"
      "\n";
  for (int i = 0; i < k_samples; ++i) {
    const std::string url = "/item/" + std::to_string(i % k_distinct_urls);
    batch.push_back(testing::one_sample(http_reqs, registry.root_tag_set().with("url", url).with("status", "200"), i));
    expected += R"({"metric":"http_reqs","type":"Point","data":{"time":"2024-01-01T00:00:00Z","value":)" +
                std::to_string(i) + R"(,"tags":{"status":"200","url":")" + url + "\"}}}\n";
  }
  for (const std::string name : {"/work/large.json", "/work/large.json.gz"}) {
    auto output = make(name);
    ASSERT_TRUE(output->start());
    output->add_metric_samples(batch);
    ASSERT_TRUE(output->stop());
    std::string text = fixture.files->read_file(name).value_or("");
    if (name.ends_with(".gz")) text = testing::gunzip(text);
    EXPECT_EQ(text.size(), expected.size()) << name;
    EXPECT_TRUE(text == expected) << name;
  }
}

// "-" and an empty name write to standard output.
TEST_F(JsonOutputFixture, WritesToStandardOutput) {
  for (const char* name : {"-", ""}) {
    testing::ParamsFixture fresh;
    fixture = fresh;
    auto output = make(name);
    EXPECT_EQ(output->description(), "json(stdout)");
    ASSERT_TRUE(output->start());
    output->add_metric_samples({testing::one_sample(http_reqs, registry.root_tag_set(), 1)});
    ASSERT_TRUE(output->stop());
    EXPECT_THAT(fixture.standard_output->text(), HasSubstr(R"({"metric":"http_reqs","type":"Point")")) << name;
  }
}

// A file that cannot be created fails the start with the file system's error.
TEST_F(JsonOutputFixture, UncreatableFileFailsTheStart) {
  ASSERT_TRUE(fixture.files->write_file("/work/plain-file", "x"));
  auto output = make("/work/plain-file/results.json");
  auto started = output->start();
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().message(), HasSubstr("/work/plain-file"));
  EXPECT_THAT(started.error().message(), HasSubstr("not a directory"));
}

// A sample whose value JSON cannot hold is logged and left out; the file stays valid.
TEST_F(JsonOutputFixture, SkipsValuesThatJsonCannotHold) {
  auto output = make("/work/nan.json");
  ASSERT_TRUE(output->start());
  output->add_metric_samples({testing::one_sample(http_reqs, registry.root_tag_set(), std::nan("")),
                              testing::one_sample(http_reqs, registry.root_tag_set(), 4)});
  ASSERT_TRUE(output->stop());
  const std::string text = fixture.files->read_file("/work/nan.json").value_or("");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  for (const auto& line : fixture.logger->lines(base::LogLevel::error)) {
    EXPECT_EQ(line.message, "Sample couldn't be marshalled to JSON");
    EXPECT_EQ(line.field("output"), "json");
  }
  EXPECT_EQ(fixture.logger->lines(base::LogLevel::error).size(), 1u);
}

}  // namespace
}  // namespace vexa::output
