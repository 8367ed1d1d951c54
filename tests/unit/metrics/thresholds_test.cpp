/*
 * Follows a metric's thresholds from configuration to verdict. Thresholds are built from texts or
 * JSON and first hold plain sources; parse(), validate() or run() turns these into expressions.
 * validate() checks them against the metric type found in a registry, while run() takes a sink's
 * figures and the elapsed time, compares them and records the outcome per threshold. That record,
 * the computed values and the abort request stay in the object between runs, so the order of the
 * run() calls matters in the tests below.
 */
#include "metrics/thresholds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"

namespace vexa::metrics {
namespace {

using std::chrono::seconds;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed parse is
// therefore reported, but the caller still gets the object.
Thresholds parsed_thresholds(std::vector<std::string> sources) {
  Thresholds thresholds(std::move(sources));
  EXPECT_TRUE(thresholds.parse());
  return thresholds;
}

// Keeps list order, so the flags line up with the expressions a test passed in. They show which
// thresholds failed, where run() gives one verdict for the whole list.
std::vector<bool> last_failed(const Thresholds& thresholds) {
  std::vector<bool> failed;
  for (const auto& threshold : thresholds.list()) failed.push_back(threshold.last_failed);
  return failed;
}

// Each sample has the same time and an empty series; the rates expected below follow from the
// duration given to run(), not from sample times.
Sample sample_of(double value) { return Sample(TimeSeries{}, SampleTime(seconds(1700000000)), value); }

// The option's JSON form reads strings and objects unparsed, and writes non-aborting ones back as strings.
TEST(ThresholdsTest, ReadsAndWritesJsonForm) {
  const auto json = nlohmann::json::parse(
      R"(["p(95)<200", {"threshold": "rate<0.1", "abortOnFail": true, "delayAbortEval": "10s"},
          {"threshold": "count>1", "abortOnFail": false}, {"threshold": "avg<1", "abortOnFail": true}])");
  auto thresholds = Thresholds::from_json(json);
  ASSERT_TRUE(thresholds) << thresholds.error().message();
  const auto& list = thresholds->list();
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list[1].source, "rate<0.1");
  EXPECT_TRUE(list[1].abort_on_fail);
  EXPECT_EQ(list[1].abort_grace_period, base::NullDuration::of(seconds(10)));
  EXPECT_FALSE(list[2].abort_on_fail);
  // With nothing parsed yet, a bad expression has to surface later, in parse(), validate() or
  // run().
  for (const auto& threshold : list) EXPECT_FALSE(threshold.parsed);
  // The object for "count>1" shrinks to a string because it does not abort, while "avg<1" stays an
  // object and writes its absent delay as null. "threshold" comes first in the text, an order that
  // the sorted keys of a plain nlohmann::json object would not give.
  EXPECT_EQ(thresholds->to_json_text(),
            R"(["p(95)<200",{"threshold":"rate<0.1","abortOnFail":true,"delayAbortEval":"10s"},"count>1",)"
            R"({"threshold":"avg<1","abortOnFail":true,"delayAbortEval":null}])");
  // The written null has to be accepted on reading and mean no delay again, or the second text
  // would differ from the first.
  auto read_back = Thresholds::from_json(nlohmann::json::parse(thresholds->to_json_text()));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->to_json_text(), thresholds->to_json_text());
}

// JSON that is neither form is a configuration error.
TEST(ThresholdsTest, RefusesBadJsonForms) {
  const struct {
    const char* json;
    // Just the start of the expected message; the rows ending in a colon leave out the detail that
    // follows.
    const char* message;
  } cases[] = {
      {R"("p(95)<200")", R"(thresholds must be a list of expressions, not "p(95)<200")"},
      {R"([5])", R"(a threshold must be an expression text or an object with "threshold", "abortOnFail" and )"
                 R"("delayAbortEval", not 5)"},
      {R"([{"threshold": 5}])", R"(a threshold's "threshold" must be an expression text)"},
      {R"([{"threshold": "avg<1", "abortOnFail": "yes"}])", R"(invalid "abortOnFail": )"},
      {R"([{"threshold": "avg<1", "delayAbortEval": true}])", R"(invalid "delayAbortEval": )"},
  };
  for (const auto& bad : cases) {
    auto thresholds = Thresholds::from_json(nlohmann::json::parse(bad.json));
    ASSERT_FALSE(thresholds) << bad.json;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(thresholds.error().message().rfind(bad.message, 0), 0U) << thresholds.error().message();
    EXPECT_EQ(thresholds.error().exit_code(), base::ExitCode::bad_config);
  }
  // Here the lists are keyed by metric name. The list's own error gains a prefix naming the
  // metric, and the bad_config exit code has to survive that wrapping.
  const std::map<std::string, nlohmann::json> option{{"http_reqs", nlohmann::json::parse("[5]")}};
  auto read = thresholds_from_option(option);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message().rfind(R"(invalid thresholds for "http_reqs": a threshold must be)", 0), 0U);
  EXPECT_EQ(read.error().exit_code(), base::ExitCode::bad_config);
}

// Parsing stops at the first bad expression, with exit code 104.
TEST(ThresholdsTest, ParseReturnsFirstFailure) {
  Thresholds thresholds({"avg<1", "p95<200", "nonsense"});
  auto parsed = thresholds.parse();
  ASSERT_FALSE(parsed);
  EXPECT_EQ(
      parsed.error().message(),
      R"(failed parsing threshold expression's "p95<200" left hand side; reason: failed parsing method from expression)");
  EXPECT_EQ(parsed.error().exit_code(), base::ExitCode::bad_config);
  // A failure does not roll back earlier work: "avg<1" stays parsed although the next expression
  // was refused.
  EXPECT_TRUE(thresholds.list()[0].parsed);
}

class ThresholdsValidationTest : public ::testing::Test {
 protected:
  Registry registry;
  // Declared after registry because members are initialized in declaration order and this
  // initializer uses the registry. Registering is what lets validate() find metrics such as
  // "http_reqs" by name.
  BuiltinMetrics builtin = register_builtin_metrics(registry);
};

// Validation checks the key, the metric's existence, each expression and each method against the type.
TEST_F(ThresholdsValidationTest, ValidatesKeysAndMethods) {
  const struct {
    // A metric name, optionally followed by a tag filter in braces. The lookup uses the part
    // before the brace, so "nope{a:b}" is reported as missing "nope", while an unclosed brace is
    // refused as a malformed name.
    const char* key;
    std::vector<std::string> sources;
    const char* message;  // empty when valid
  } cases[] = {
      {"http_reqs", {"count>10", "rate<5"}, ""},
      {"vus", {"value<=100"}, ""},
      {"checks", {"rate>0.9"}, ""},
      {"http_req_duration{status:200}", {"p(95)<200", "avg<1", "min<1", "max<1", "med<1", "p<1"}, ""},
      {"http_reqs",
       {"count>1", "avg<100"},
       R"(invalid threshold "avg<100" applied on metric http_reqs; reason: unsupported aggregation method avg on )"
       R"(metric of type counter. supported aggregation methods for this metric are: count, rate)"},
      {"http_req_duration",
       {"rate<1"},
       R"(invalid threshold "rate<1" applied on metric http_req_duration; reason: unsupported aggregation method rate )"
       R"(on metric of type trend. supported aggregation methods for this metric are: avg, min, max, med, p)"},
      {"vus",
       {"count<1"},
       R"(invalid threshold "count<1" applied on metric vus; reason: unsupported aggregation method count on metric )"
       R"(of type gauge. supported aggregation methods for this metric are: value)"},
      {"checks",
       {"value<1"},
       R"(invalid threshold "value<1" applied on metric checks; reason: unsupported aggregation method value on )"
       R"(metric of type rate. supported aggregation methods for this metric are: rate)"},
      {"nope{a:b}", {"count<1"}, R"(invalid threshold defined on nope{a:b}; reason: no metric name "nope" found)"},
      {"http_reqs{status:200",
       {"count<1"},
       R"(unable to validate threshold expressions; reason: parsing metric name failed, metric )"
       R"("http_reqs{status:200" has unmatched opening/close curly brace)"},
      {"http_reqs",
       {"count<1", "count<<1"},
       R"(unable to validate threshold "count<<1" on metric http_reqs; reason: parsing threshold failed failed )"
       R"(parsing threshold expresion's "count<<1" right hand side; reason: parsing "<1": invalid syntax)"},
  };
  for (const auto& check : cases) {
    Thresholds thresholds(check.sources);
    // Called without parse() first, so validate() has to parse the sources itself. For "count<<1"
    // the split comes at the first <, which leaves "<1" as the bound and wraps the parser's error
    // in one naming the metric.
    auto valid = thresholds.validate(check.key, registry);
    if (std::string(check.message).empty()) {
      EXPECT_TRUE(valid) << check.key << ": " << valid.error().message();
      continue;
    }
    ASSERT_FALSE(valid) << check.key;
    EXPECT_EQ(valid.error().message(), check.message);
    EXPECT_EQ(valid.error().exit_code(), base::ExitCode::bad_config);
  }
}

// Counter, gauge and rate sinks give their values; a rate without samples passes for lack of a value.
TEST(ThresholdsRunTest, EvaluatesCounterGaugeRate) {
  CounterSink counter;
  counter.add(sample_of(30));
  Thresholds on_counter = parsed_thresholds({"count>=30", "rate<2", "count>100"});
  // The result has two layers: the outer one tells whether evaluation worked, the inner bool
  // whether the thresholds passed. Here 30 over 10 seconds gives rate 3, so "rate<2" fails and the
  // verdict is false.
  auto passed = on_counter.run(counter, seconds(10));
  ASSERT_TRUE(passed);
  EXPECT_FALSE(*passed);
  // The third flag shows that evaluation goes on after the failure of "rate<2".
  EXPECT_EQ(last_failed(on_counter), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(on_counter.computed_values(), (SinkValues{{"count", 30}, {"rate", 3}}));
  // A run of no length has rate 0, not a division by zero.
  ASSERT_TRUE(on_counter.run(counter, seconds(0)));
  EXPECT_EQ(on_counter.computed_values().at("rate"), 0);

  GaugeSink gauge;
  gauge.add(sample_of(7));
  Thresholds on_gauge = parsed_thresholds({"value==7"});
  EXPECT_TRUE(on_gauge.run(gauge, seconds(1)).value());

  RateSink rate;
  Thresholds on_rate = parsed_thresholds({"rate<0.1"});
  EXPECT_TRUE(on_rate.run(rate, seconds(1)).value());
  EXPECT_TRUE(on_rate.computed_values().empty());
  // One 1 among four samples gives 0.25, a share of the samples rather than a figure per second,
  // and that breaks the bound of 0.1.
  for (double value : {1.0, 0.0, 0.0, 0.0}) rate.add(sample_of(value));
  EXPECT_FALSE(on_rate.run(rate, seconds(1)).value());
  EXPECT_EQ(on_rate.computed_values(), (SinkValues{{"rate", 0.25}}));
}

// A trend computes min, max, avg, med and each threshold's percentile; "p" alone reads p(0).
TEST(ThresholdsRunTest, EvaluatesTrendPercentiles) {
  TrendSink trend;
  for (double value : {40.0, 10.0, 30.0, 20.0}) trend.add_value(value);
  // Percentiles interpolate between the sorted values 10, 20, 30, 40 at position fraction * 3. For
  // p(95) that is 2.85, so 30 + 0.85 * 10 = 38.5, which fails "<38"; p(90) lands at 2.7 and gives
  // 37, and med at 1.5 gives 25. The average is exactly 25, so "avg>25" fails as well.
  Thresholds thresholds = parsed_thresholds({"p(95)<38", "p(90)<=37", "med==25", "p<11", "p(99.9)<40", "avg>25"});
  auto passed = thresholds.run(trend, seconds(1));
  ASSERT_TRUE(passed);
  EXPECT_FALSE(*passed);
  EXPECT_EQ(last_failed(thresholds), (std::vector<bool>{true, false, false, false, false, true}));
  const SinkValues& computed = thresholds.computed_values();
  EXPECT_DOUBLE_EQ(computed.at("p(95)"), 38.5);
  EXPECT_DOUBLE_EQ(computed.at("p(0)"), 10);
  EXPECT_DOUBLE_EQ(computed.at("p(99.9)"), 39.97);
  // Four fixed figures (min, max, avg, med) plus four percentile keys: p(95), p(90), p(0) and
  // p(99.9).
  EXPECT_EQ(computed.size(), 8U);

  // The same through a merge job's snapshot, as the engine evaluates trends.
  Thresholds again = parsed_thresholds({"p(95)<38", "p(90)<=37", "med==25", "p<11", "p(99.9)<40", "avg>25"});
  auto job = trend.start_merge();
  job.run();
  ASSERT_TRUE(again.run(job.snapshot(), seconds(1)));
  // Compares the doubles exactly, so the snapshot has to reach the same figures as the trend, not
  // merely close ones.
  EXPECT_EQ(again.computed_values(), computed);
  EXPECT_EQ(last_failed(again), last_failed(thresholds));
}

// An abort-on-fail failure asks to abort only after its grace period, strictly, and then stays so.
TEST(ThresholdsRunTest, AbortRespectsGracePeriod) {
  auto thresholds = Thresholds::from_json(nlohmann::json::parse(
      R"(["count<100", {"threshold": "count<1", "abortOnFail": true, "delayAbortEval": "10s"}])"));
  ASSERT_TRUE(thresholds);
  ASSERT_TRUE(thresholds->parse());
  CounterSink counter;
  counter.add(sample_of(5));
  EXPECT_FALSE(thresholds->run(counter, seconds(5)).value());
  EXPECT_FALSE(thresholds->abort());
  // With count 5 the verdict is false in all three runs; what changes is the elapsed time. At 10
  // seconds it equals the grace period, which is not yet enough, and at 11 it exceeds it.
  EXPECT_FALSE(thresholds->run(counter, seconds(10)).value());
  EXPECT_FALSE(thresholds->abort());
  EXPECT_FALSE(thresholds->run(counter, seconds(11)).value());
  EXPECT_TRUE(thresholds->abort());

  // Without a grace period the first failure decides; a later pass does not undo it.
  auto at_once = Thresholds::from_json(nlohmann::json::parse(R"([{"threshold": "count<1", "abortOnFail": true}])"));
  ASSERT_TRUE(at_once);
  // No parse() came before, so run() parses the text itself. Even at zero elapsed time the failure
  // requests the abort.
  EXPECT_FALSE(at_once->run(counter, seconds(0)).value());
  EXPECT_TRUE(at_once->abort());
  CounterSink empty;
  // An empty counter has count 0, so "count<1" passes; the verdict turns true while the abort
  // request stays.
  EXPECT_TRUE(at_once->run(empty, seconds(1)).value());
  EXPECT_TRUE(at_once->abort());

  // A failing threshold without abort-on-fail never asks to abort.
  Thresholds plain = parsed_thresholds({"count<1"});
  EXPECT_FALSE(plain.run(counter, seconds(100)).value());
  EXPECT_FALSE(plain.abort());
}

// Running parses what is still text; a bad expression or an unknown sink is an error, not a verdict.
TEST(ThresholdsRunTest, RunErrors) {
  // A sink of none of the kinds that run() knows. It reports itself empty, yet the run must still
  // end in an error and not pass the way an empty rate sink does.
  class OtherSink final : public Sink {
   public:
    void add(const Sample&) override {}
    SinkValues format(base::Duration) override { return {}; }
    bool is_empty() const override { return true; }
  } other;
  Thresholds thresholds({"count<1"});
  auto unknown = thresholds.run(other, seconds(1));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unable to run Thresholds; reason: unknown sink type");

  // The reverse case: the sink is a known kind and the bound "x" is not a number, so the error
  // comes from parsing.
  Thresholds unparsable({"count<x"});
  CounterSink counter;
  auto bad = unparsable.run(counter, seconds(1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().exit_code(), base::ExitCode::bad_config);
}

}  // namespace
}  // namespace vexa::metrics
