/*
 * Checks how the outputs a user asks for become output objects. A command-line value is split into
 * a name and an argument, the name is looked up in a table of constructors, and the constructor
 * found is called with parameters built from the request's common part. The tests drive this
 * through create_outputs() or call a constructor from the table directly, then judge the result by
 * descriptions, error texts and logged warnings. Table entries come from the built-in list passed
 * to OutputTable::make() and from the extension registry, so small local outputs can be plugged in
 * as extensions to watch what they receive.
 */
#include "output/output_creation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/csv/csv_output.h"
#include "output/json/json_output.h"
#include "output_test_support.h"

namespace vexa::output {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Throws instead of asserting because the fatal gtest macros only work in functions returning
// void. An exception that leaves a test body is reported as that test's failure. Only json and csv
// get constructors here, which the tests for unavailable outputs rely on.
OutputTable make_table(const base::ExtensionRegistry& registry = base::ExtensionRegistry()) {
  auto table = OutputTable::make({{"json", new_json_output}, {"csv", new_csv_output}}, registry);
  if (!table) throw std::logic_error(table.error().message());
  return std::move(*table);
}

// --out values split at the first "=" only.
TEST(OutputSpecificationTest, SplitsAtTheFirstEquals) {
  // The third case holds two more equals signs, and both stay in the argument for the output
  // itself to parse. "json" and "json=" give the same result, so an empty argument cannot be told
  // from a missing one. "=x" parses to an empty name and is not rejected at this stage.
  const std::pair<std::string_view, OutputSpecification> cases[] = {
      {"json", {"json", ""}},
      {"json=results.json", {"json", "results.json"}},
      {"csv=fileName=a.csv,timeFormat=rfc3339", {"csv", "fileName=a.csv,timeFormat=rfc3339"}},
      {"json=", {"json", ""}},
      {"=x", {"", "x"}},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_output_specification(value), expected) << value;
}

// Outputs are made in command-line order with their argument and collectors entry, the
// dashboard option appends its output, and built-in names are counted for the usage report.
TEST(CreateOutputsTest, MakesOutputsInCommandLineOrder) {
  testing::ParamsFixture fixture;
  std::vector<std::string> usage;
  fixture.params.record_usage = [&](std::string_view key, std::string_view value) -> base::Status {
    usage.push_back(std::string(key) + ":" + std::string(value));
    return {};
  };
  OutputRequest request;
  request.out = {"json=/work/results.json", "csv"};
  // "csv" is requested without an argument, so its file name can only come from this entry. The
  // description checked below shows that it did.
  request.collectors["csv"] = {{"file_name", "/work/from-collectors.csv"}};
  request.common = fixture.params;
  auto outputs = create_outputs(make_table(), request);
  ASSERT_TRUE(outputs) << outputs.error().message();
  ASSERT_EQ(outputs->size(), 2u);
  EXPECT_EQ((*outputs)[0]->description(), "json (/work/results.json)");
  EXPECT_EQ((*outputs)[1]->description(), "csv (/work/from-collectors.csv)");
  EXPECT_THAT(usage, ElementsAre("outputs:json", "outputs:csv"));

  // The request still asks for json and csv, which can both be made, yet the appended dashboard
  // has no constructor in this table. One failing output therefore fails the whole call, and no
  // partial list is returned.
  request.web_dashboard = true;
  auto with_dashboard = create_outputs(make_table(), request);
  ASSERT_FALSE(with_dashboard);
  EXPECT_EQ(
      with_dashboard.error().message(),
      "could not create the 'web-dashboard' output: the web-dashboard output is not available in this version of vexa");
}

// Name lookup and construction failures give the specified messages.
TEST(CreateOutputsTest, ReportsUnknownAndFailingOutputs) {
  testing::ParamsFixture fixture;
  const OutputTable table = make_table();
  OutputRequest request;
  request.common = fixture.params;

  // The first output is valid, so this also shows that a bad name later in the list is fatal. The
  // message quotes only the name, without "=1", and lists the types alphabetically, including ones
  // for which this table has no constructor.
  request.out = {"json", "nosuch=1"};
  auto unknown = create_outputs(table, request);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "invalid output type 'nosuch', available types are: cloud, csv, experimental-opentelemetry, "
            "experimental-prometheus-rw, influxdb, json, opentelemetry, statsd, web-dashboard");

  // A removed output is still a recognised name: the error has the "could not create" form, not
  // the "invalid output type" one, and can point to a replacement.
  request.out = {"kafka"};
  auto removed = create_outputs(table, request);
  ASSERT_FALSE(removed);
  EXPECT_THAT(removed.error().message(),
              HasSubstr("could not create the 'kafka' output: the kafka output was deprecated"));
  EXPECT_THAT(removed.error().message(), HasSubstr("output-kafka"));

  // influxdb appears in the list of available types above but was given no constructor, so it
  // passes the name lookup and fails on creation.
  request.out = {"influxdb=http://127.0.0.1:8086/db"};
  auto unavailable = create_outputs(table, request);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message(),
            "could not create the 'influxdb' output: the influxdb output is not available in this version of vexa");

  // The first key is accepted and the second is not. The csv output's own message arrives behind a
  // prefix naming the output that failed.
  request.out = {"csv=saveInterval=2s,color=red"};
  auto bad_argument = create_outputs(table, request);
  ASSERT_FALSE(bad_argument);
  EXPECT_EQ(bad_argument.error().message(),
            "could not create the 'csv' output: unknown key \"color\" as argument for csv output");
}

// A usage-report failure only warns.
TEST(CreateOutputsTest, UsageFailureOnlyWarns) {
  testing::ParamsFixture fixture;
  // The callback is replaced before the parameters go into the request, so that the request
  // carries the failing one.
  fixture.params.record_usage = [](std::string_view, std::string_view) -> base::Status { return base::fail("full"); };
  OutputRequest request;
  request.out = {"json"};
  request.common = fixture.params;
  ASSERT_TRUE(create_outputs(make_table(), request));
  // The fixture's logger is the same object the parameters point to, so lines logged during
  // creation can be read here.
  const auto warnings = fixture.logger->lines(base::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Couldn't report usage for output \"json\"");
}

// The smallest output that can be built. Its description is the one thing tests can observe, and
// it proves that their own constructor was the one called.
class ExtensionOutput final : public Output {
 public:
  void add_metric_samples(const SampleBatch&) override {}
  std::string description() const override { return "extension"; }
  base::Status start() override { return {}; }
  base::Status stop() override { return {}; }
};

// Output extensions join the table; one with a built-in name or without a constructor is refused.
TEST(OutputTableTest, AddsExtensionsAndRefusesBadOnes) {
  base::ExtensionRegistry registry;
  // The variable has the exact type Constructor because the registration's last field also takes
  // other types, such as the int used further down. A bare lambda has a closure type of its own.
  Constructor constructor = [](const Params&) -> base::Result<std::shared_ptr<Output>> {
    return std::make_shared<ExtensionOutput>();
  };
  registry.register_extension({"custom", "example.org/custom", "v1", base::ExtensionType::output, constructor});
  const OutputTable table = make_table(registry);
  ASSERT_NE(table.find("custom"), nullptr);
  // find() yields a pointer to the constructor. Calling it gives a result, and the arrow reaches
  // the shared pointer inside. Default parameters are enough because this constructor ignores
  // them.
  EXPECT_EQ((*table.find("custom"))(Params())->get()->description(), "extension");

  base::ExtensionRegistry clashing;
  clashing.register_extension({"json", "example.org/json", "v1", base::ExtensionType::output, constructor});
  // The built-in list is empty here and "json" is still refused, so the clash is judged by the
  // reserved name and not by whether a constructor was supplied for it.
  auto clash = OutputTable::make({}, clashing);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(),
            "invalid output extension json, built-in output with the same type already exists");

  base::ExtensionRegistry wrong_type;
  // An int compiles as the constructor field, so the wrong type only shows up when make() examines
  // the entry at run time.
  wrong_type.register_extension({"odd", "example.org/odd", "v1", base::ExtensionType::output, 42});
  auto odd = OutputTable::make({}, wrong_type);
  ASSERT_FALSE(odd);
  EXPECT_THAT(odd.error().message(), HasSubstr("unexpected output extension type "));
}

// Keeps the run details it is given.
class DetailsOutput final : public Output {
 public:
  void add_metric_samples(const SampleBatch&) override {}
  std::string description() const override { return "details"; }
  base::Status start() override { return {}; }
  base::Status stop() override { return {}; }
  void set_thresholds(const ThresholdsByMetric& given) override { thresholds = given; }
  // Keeps the address and not a copy, so the test can check that the very object from the request
  // was handed over.
  void set_builtin_metrics(const metrics::BuiltinMetrics& given) override { builtin_metrics = &given; }

  // Being optional, this tells "never called" apart from "called with an empty map".
  std::optional<ThresholdsByMetric> thresholds;
  const metrics::BuiltinMetrics* builtin_metrics = nullptr;
};

// A made output gets the thresholds only when the test has some, and the built-in metrics only
// when the request carries them.
TEST(CreateOutputsTest, GivesThresholdsAndBuiltinMetricsWhenThereAreAny) {
  testing::ParamsFixture fixture;
  auto details = std::make_shared<DetailsOutput>();
  // Returns the same object on each call, so the test can look inside the output that
  // create_outputs() worked on.
  Constructor constructor = [details](const Params&) -> base::Result<std::shared_ptr<Output>> { return details; };
  base::ExtensionRegistry extensions;
  extensions.register_extension({"details", "example.org/details", "v1", base::ExtensionType::output, constructor});
  const OutputTable table = make_table(extensions);
  OutputRequest request;
  request.out = {"details"};
  request.common = fixture.params;
  // The run without thresholds and metrics has to come first: both runs share one object, and
  // values set by the second would still be there.
  ASSERT_TRUE(create_outputs(table, request));
  EXPECT_FALSE(details->thresholds);
  EXPECT_EQ(details->builtin_metrics, nullptr);

  metrics::Registry registry;
  const metrics::BuiltinMetrics builtin = metrics::register_builtin_metrics(registry);
  request.thresholds = {{"http_reqs", {{"count>0", false, {}}}}};
  request.builtin_metrics = &builtin;
  ASSERT_TRUE(create_outputs(table, request));
  ASSERT_TRUE(details->thresholds);
  EXPECT_EQ(details->thresholds->at("http_reqs").at(0).source, "count>0");
  EXPECT_EQ(details->builtin_metrics, &builtin);
}

// The experimental name of a graduated output warns, then builds the stable output.
TEST(OutputTableTest, GraduatedNameWarnsAndBuildsTheStableOutput) {
  testing::ParamsFixture fixture;
  Constructor stable = [](const Params&) -> base::Result<std::shared_ptr<Output>> {
    return std::make_shared<ExtensionOutput>();
  };
  // Only the stable name is supplied, yet the experimental name can be found as well. The call
  // needs the fixture's parameters because the warning goes to their logger.
  auto table = OutputTable::make({{"opentelemetry", stable}}, base::ExtensionRegistry());
  ASSERT_TRUE(table);
  auto made = (*table->find("experimental-opentelemetry"))(fixture.params);
  ASSERT_TRUE(made);
  const auto warnings = fixture.logger->lines(base::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "OpenTelemetry output has been graduated as a stable output.You can now use just \"opentelemetry\" instead "
            "of \"experimental-opentelemetry\". The experimental version will be removed in future versions.");
}

}  // namespace
}  // namespace vexa::output
