/*
 * Drives the metrics engine from threshold definitions to final verdict: thresholds are attached
 * to metrics and submetrics, samples go through an ingester into the sinks on a flush, and an
 * evaluation compares the sinks with the thresholds. Time is under the test's control twice over:
 * the manual ticks fire the periodic work, while the simulated clock supplies sample times and run
 * duration. Moving one does not move the other. Many tests call flush() themselves, because added
 * samples count only after a flush.
 */
#include "metrics/metrics_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/manual_ticks.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "support/recording_logger.h"

namespace vexa::metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::Match;
using test_support::RecordingLogger;

// Shared set-up with a fresh registry for each test, so submetrics and sink values do not leak
// between tests. The order of the members matters: the engine is built last, from the registry,
// logger and ticks declared before it.
class MetricsEngineTest : public ::testing::Test {
 protected:
  Registry registry;
  BuiltinMetrics builtin = register_builtin_metrics(registry);
  TagSet root = registry.root_tag_set();
  RecordingLogger logger;
  base::ManualTicks ticks;
  base::SimClock clock;
  MetricsEngine engine{registry, logger, ticks.factory()};

  // Turns a JSON object, keyed by metric or submetric name, into thresholds. The conversion has to
  // succeed, so tests of bad input use names that do not resolve, not malformed threshold lists.
  static std::map<std::string, Thresholds> definitions(const char* json) {
    std::map<std::string, nlohmann::json> option = nlohmann::json::parse(json);
    return thresholds_from_option(option).value();
  }

  // Wraps a single sample as a container, stamped with the simulated wall time.
  SampleContainerPtr sample(Metric* metric, TagSet tags, double value) {
    return std::make_shared<Sample>(TimeSeries{metric, tags}, clock.wall_now(), value);
  }

  // Run time is read off the simulated clock, so a test reaches a delay with clock.advance()
  // instead of waiting.
  base::Duration elapsed() const { return clock.now().time_since_epoch(); }
  MetricsEngine::DurationFunction run_duration() {
    // Captures the fixture and reads the clock at each call, so the engine sees later advances
    // too.
    return [this] { return elapsed(); };
  }

  // Finds a submetric by its full name, parent and braces included. The pointer is borrowed from
  // the metric, and null means that no such submetric was made.
  Submetric* submetric_named(Metric* metric, std::string_view name) {
    for (const auto& submetric : metric->submetrics()) {
      if (submetric->name == name) return submetric.get();
    }
    return nullptr;
  }
};

// A threshold on a submetric makes it, attaches the thresholds, and marks it and its parent observed.
TEST_F(MetricsEngineTest, AttachesThresholdsToSubmetrics) {
  auto initialised = engine.init_submetrics_and_thresholds(
      ThresholdsMode::run, definitions(R"({"http_req_duration{status:200}": ["p(95)<200"], "http_reqs": ["count>0"]})"),
      std::nullopt);
  ASSERT_TRUE(initialised) << initialised.error().message();
  Submetric* status_200 = submetric_named(builtin.http_req_duration, "http_req_duration{status:200}");
  ASSERT_NE(status_200, nullptr);
  EXPECT_EQ(status_200->tags, root.with("status", "200"));
  ASSERT_TRUE(status_200->metric->thresholds());
  EXPECT_TRUE(status_200->metric->thresholds()->list().at(0).parsed);
  // The submetric comes first because the names are in sorted order and '_' precedes 's' in
  // "http_req_duration" against "http_reqs".
  EXPECT_EQ(engine.metrics_with_thresholds(), (std::vector<Metric*>{status_200->metric.get(), builtin.http_reqs}));

  const auto observed = engine.observed_metrics();
  // The three are the submetric, its parent and http_reqs. The parent is observed without having
  // thresholds of its own, as the last check confirms.
  EXPECT_EQ(observed.size(), 3U);
  EXPECT_EQ(observed.at("http_req_duration{status:200}"), status_200->metric.get());
  EXPECT_EQ(observed.at("http_req_duration"), builtin.http_req_duration);
  EXPECT_TRUE(builtin.http_req_duration->observed());
  EXPECT_FALSE(builtin.http_req_duration->thresholds());
}

// A key that does not resolve ends initialisation with exit code 104; with --no-thresholds it only warns.
TEST_F(MetricsEngineTest, UnresolvedThresholdMetric) {
  // One case for each way a key can fail: an unknown metric, a missing closing brace, and braces
  // with only a space between them.
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"nope": ["count>0"]})",
       "invalid metric 'nope' in threshold definitions: metric 'nope' does not exist in "
       "the script"},
      {R"({"http_reqs{status:200": ["count>0"]})",
       "invalid metric 'http_reqs{status:200' in threshold definitions: missing ending bracket, sub-metric format "
       "needs to be 'metric{key:value}'"},
      {R"({"http_reqs{ }": ["count>0"]})",
       "invalid metric 'http_reqs{ }' in threshold definitions: submetric criteria for metric 'http_reqs' cannot be "
       "empty"},
  };
  for (const auto& bad : cases) {
    auto initialised = engine.init_submetrics_and_thresholds(ThresholdsMode::run, definitions(bad.json), std::nullopt);
    ASSERT_FALSE(initialised) << bad.json;
    EXPECT_EQ(initialised.error().message(), bad.message);
    EXPECT_EQ(initialised.error().exit_code(), base::ExitCode::bad_config);
  }
  // The same engine went through all the failures, so this shows that none of them left thresholds
  // behind.
  EXPECT_TRUE(engine.metrics_with_thresholds().empty());

  // A second engine on the same registry and logger, so the skip mode starts without the state of
  // the failed attempts.
  MetricsEngine skipping(registry, logger, ticks.factory());
  auto initialised = skipping.init_submetrics_and_thresholds(
      ThresholdsMode::skip, definitions(R"({"nope": ["count>0"], "http_reqs{status:500}": ["count>0"]})"),
      std::nullopt);
  ASSERT_TRUE(initialised);
  EXPECT_EQ(logger.count(base::LogLevel::warning, Match::part, "Invalid metric 'nope' in threshold definitions"), 1U);
  EXPECT_TRUE(skipping.metrics_with_thresholds().empty());
  // The submetric is still made for the summary, but carries no thresholds.
  Submetric* status_500 = submetric_named(builtin.http_reqs, "http_reqs{status:500}");
  ASSERT_NE(status_500, nullptr);
  EXPECT_FALSE(status_500->metric->thresholds());
  // No thresholds are held, so an empty function comes back and the null ingester does no harm.
  EXPECT_EQ(skipping.start_threshold_calculations(
                nullptr, [](base::Error) {}, run_duration()),
            nullptr);
}

// The expected_response submetric exists when that system tag is on; vu and iter selectors warn.
TEST_F(MetricsEngineTest, ExpectedResponseSubmetricAndHighCardinalityWarning) {
  // Runs first with no system tags: submetrics stay on the metric once made, so the absence could
  // not be checked after the second call.
  ASSERT_TRUE(engine.init_submetrics_and_thresholds(ThresholdsMode::run, {}, SystemTagSet()));
  EXPECT_EQ(submetric_named(builtin.http_req_duration, "http_req_duration{expected_response:true}"), nullptr);
  ASSERT_TRUE(engine.init_submetrics_and_thresholds(
      ThresholdsMode::run, definitions(R"({"http_req_duration{vu:1}": ["avg<1"]})"), SystemTagSet::default_set()));
  // Made although no definition names it; the definitions here mention only the vu selector.
  Submetric* expected = submetric_named(builtin.http_req_duration, "http_req_duration{expected_response:true}");
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(expected->tags, root.with("expected_response", "true"));
  EXPECT_EQ(logger.count(base::LogLevel::warning, Match::part,
                         "The high-cardinality 'vu' metric tag was made non-indexable in vexa v0.41.0, so thresholds "
                         "like 'http_req_duration{vu:1}' that are based on it won't work correctly."),
            1U);
}

// Samples reach their metric and only the submetrics whose tags they contain, which become observed.
TEST_F(MetricsEngineTest, IngestsIntoMatchingSubmetricsOnly) {
  // The submetrics exist before any sample arrives, so each series is matched against all three
  // when it is first seen.
  Submetric* ok = builtin.http_reqs->add_submetric("status:200").value();
  Submetric* ok_get = builtin.http_reqs->add_submetric("status:200,method:GET").value();
  Submetric* failed = builtin.http_reqs->add_submetric("status:500").value();
  auto ingester = engine.create_ingester();
  // This set has a url tag that no selector mentions. A submetric matches when its own tags are
  // contained in the sample's, so extra tags do not matter.
  const TagSet get_200 = root.with("status", "200").with("method", "GET").with("url", "/a");
  const TagSet post_200 = root.with("status", "200").with("method", "POST");
  const TagSet get_404 = root.with("status", "404").with("method", "GET");
  // The values 1, 2, 4, 8 and later 16 are powers of two, so a sum tells exactly which samples
  // arrived: 11 can only be 1 + 2 + 8.
  ingester->add_metric_samples({sample(builtin.http_reqs, get_200, 1), sample(builtin.http_reqs, post_200, 2)});
  // Mixes single samples with a container holding a list, which the ingester has to unpack as
  // well.
  ingester->add_metric_samples(
      {sample(builtin.http_reqs, get_404, 4), sample(builtin.http_reqs, get_200, 8),
       std::make_shared<Samples>(std::vector<Sample>{Sample(TimeSeries{builtin.vus, root}, clock.wall_now(), 3)})});
  ingester->flush();

  // The cast is unchecked, so this may be used only on counter metrics.
  const auto count = [](Metric* metric) { return static_cast<CounterSink&>(metric->sink()).value; };
  EXPECT_EQ(count(builtin.http_reqs), 15);
  EXPECT_EQ(count(ok->metric.get()), 11);
  // Only the two GET samples with status 200 match both tags: 1 + 8.
  EXPECT_EQ(count(ok_get->metric.get()), 9);
  EXPECT_EQ(count(failed->metric.get()), 0);
  EXPECT_TRUE(ok->metric->observed());
  EXPECT_FALSE(failed->metric->observed());
  const auto observed = engine.observed_metrics();
  // http_reqs, its two matching submetrics and vus. The status:500 submetric got no sample and
  // stays out.
  EXPECT_EQ(observed.size(), 4U);
  EXPECT_TRUE(observed.contains("vus"));
  EXPECT_FALSE(observed.contains("http_reqs{status:500}"));
  // Three tag sets on http_reqs and one on vus; the repeated get_200 series is not counted again.
  EXPECT_EQ(ingester->time_series_count(), 4U);

  // A submetric made later also receives the samples of series seen before.
  Submetric* post = builtin.http_reqs->add_submetric("method:POST").value();
  ingester->add_metric_samples({sample(builtin.http_reqs, post_200, 16)});
  ingester->flush();
  // Just the new sample. The earlier POST value of 2 is not added after the fact, while the older
  // submetric goes from 11 to 27.
  EXPECT_EQ(count(post->metric.get()), 16);
  EXPECT_EQ(count(ok->metric.get()), 27);
}

// The ingester flushes on each beat and once more when stopped; later samples are dropped with one warning.
TEST_F(MetricsEngineTest, IngesterLifecycle) {
  auto ingester = engine.create_ingester();
  EXPECT_EQ(ingester->description(), "Internal Metrics Ingester");
  ASSERT_TRUE(ingester->start());
  auto& counter = static_cast<CounterSink&>(builtin.iterations->sink());
  ingester->add_metric_samples({sample(builtin.iterations, root, 1)});
  // Fires the 50 ms beat by hand. The flush has finished when tick() returns, since the counter is
  // read straight away.
  ticks.tick(milliseconds(50));
  EXPECT_EQ(counter.value, 1);
  ingester->add_metric_samples({sample(builtin.iterations, root, 2)});
  ASSERT_TRUE(ingester->stop());
  // No beat came after the second sample, so only the flush made by stop() can have brought 1 to
  // 3.
  EXPECT_EQ(counter.value, 3);

  // After the stop handing over returns at once and changes nothing.
  ingester->add_metric_samples({sample(builtin.iterations, root, 4)});
  ingester->add_metric_samples({sample(builtin.iterations, root, 8)});
  ingester->flush();
  EXPECT_EQ(counter.value, 3);
  EXPECT_EQ(logger.count(base::LogLevel::warning, Match::part, "after the metrics engine stopped ingesting"), 1U);
  // Stopping twice succeeds and does nothing more: the debug lines below hold a single
  // "Stopping..." and "Stopped!".
  EXPECT_TRUE(ingester->stop());
  EXPECT_EQ(logger.messages(base::LogLevel::debug),
            (std::vector<std::string>{"Starting...", "Started!", "Stopping...", "Stopped!"}));

  // A period of zero is accepted when the ingester is created and refused only by start().
  auto never = engine.create_ingester(IngesterOptions{milliseconds(0)});
  auto started = never->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "metric flush period should be positive but was 0s");
}

// The time-series warning comes once the limit is passed and again each time the doubled limit is.
TEST_F(MetricsEngineTest, WarnsAboutTooManyTimeSeries) {
  auto ingester = engine.create_ingester(IngesterOptions{milliseconds(50), 4});
  // Sends one sample for each url from first up to but not including last, then flushes. A url
  // used before belongs to a known series, so overlapping ranges add only their new numbers.
  const auto push_series = [&](int first, int last) {
    std::vector<SampleContainerPtr> batch;
    for (int index = first; index < last; ++index) {
      batch.push_back(sample(builtin.http_reqs, root.with("url", std::to_string(index)), 1));
    }
    ingester->add_metric_samples(std::move(batch));
    ingester->flush();
  };
  // Exactly four series meet the limit without passing it, so nothing is logged.
  push_series(0, 4);
  EXPECT_TRUE(logger.messages(base::LogLevel::warning).empty());
  // Only url 4 is new, giving 5 series against a limit of 4. That warns and doubles the limit to
  // 8; the next call reaches 8, which does not pass it, so one warning remains.
  push_series(0, 5);
  push_series(0, 8);
  ASSERT_EQ(logger.messages(base::LogLevel::warning).size(), 1U);
  // rfind with position 0 returning 0 means that the message starts with this text.
  EXPECT_EQ(logger.messages(base::LogLevel::warning)[0].rfind(
                "The test has generated metrics with 5 unique time series, which is higher than the suggested limit "
                "of 4 and could cause high memory usage. Consider not using high-cardinality values like unique IDs "
                "as metric tags or, if you need them in the URL, use the name metric tag or URL grouping.",
                0),
            0U);
  // The ninth series passes the doubled limit. The message gives the new total but still names the
  // configured limit of 4, which is why that phrase is found twice.
  push_series(8, 9);
  EXPECT_EQ(logger.count(base::LogLevel::warning, Match::part, "with 9 unique time series"), 1U);
  EXPECT_EQ(logger.count(base::LogLevel::warning, Match::part, "suggested limit of 4 "), 2U);
}

// At the real limit, one series more than 100000 gives one warning naming 100000.
TEST_F(MetricsEngineTest, WarnsAtDefaultTimeSeriesLimit) {
  auto ingester = engine.create_ingester();
  std::vector<SampleContainerPtr> batch;
  // The inclusive bound makes 100001 series. The batch is handed over once it holds 100000, to
  // show that the limit itself is still silent, and the last sample follows alone.
  for (int index = 0; index <= 100000; ++index) {
    batch.push_back(sample(builtin.data_sent, root.with("url", std::to_string(index)), 1));
    if (index == 99999) {
      ingester->add_metric_samples(std::move(batch));
      ingester->flush();
      EXPECT_TRUE(logger.messages(base::LogLevel::warning).empty());
      // The vector was moved from, so its content is unspecified until it is cleared for reuse.
      batch.clear();
    }
  }
  ingester->add_metric_samples(std::move(batch));
  ingester->flush();
  EXPECT_EQ(logger.count(base::LogLevel::warning, Match::part,
                         "with 100001 unique time series, which is higher than the suggested limit of 100000 "),
            1U);
}

// Evaluation skips empty sinks when asked, marks crossed metrics tainted and counts them.
TEST_F(MetricsEngineTest, EvaluatesThresholdsOnAllSinkKinds) {
  // Covers the four sink kinds. Nothing is sent to iterations or http_req_failed, so these two
  // show how empty sinks are treated.
  ASSERT_TRUE(engine.init_submetrics_and_thresholds(ThresholdsMode::run, definitions(R"({
      "http_req_duration": ["p(95)<200", "avg<150"],
      "http_req_duration{status:200}": ["max<100"],
      "http_reqs": ["count>=3", "rate<100"],
      "vus": ["value<10"],
      "checks": ["rate>0.5"],
      "http_req_failed": ["rate<0.1"],
      "iterations": ["count>0"]})"),
                                                    std::nullopt));
  auto ingester = engine.create_ingester();
  const TagSet ok = root.with("status", "200");
  const TagSet missing = root.with("status", "404");
  ingester->add_metric_samples({sample(builtin.http_req_duration, ok, 50), sample(builtin.http_req_duration, ok, 90),
                                sample(builtin.http_req_duration, missing, 300), sample(builtin.http_reqs, ok, 1),
                                sample(builtin.http_reqs, missing, 1), sample(builtin.vus, root, 12),
                                sample(builtin.checks, root, 1), sample(builtin.checks, root, 0),
                                sample(builtin.checks, root, 1)});
  ingester->flush();

  auto periodic = engine.evaluate_thresholds(EmptySinks::skip, seconds(1));
  // Each metric is listed once, by name: http_req_duration fails its p(95), http_reqs counted 2
  // where 3 were needed, and vus is 12, not below 10. The status:200 submetric passes, as its
  // maximum is 90.
  EXPECT_EQ(periodic.crossed, (std::vector<std::string>{"http_req_duration", "http_reqs", "vus"}));
  EXPECT_FALSE(periodic.abort);
  EXPECT_EQ(engine.breached_thresholds_count(), 3U);
  // Not valid means never evaluated, which is distinct from evaluated and passed.
  EXPECT_FALSE(builtin.iterations->tainted().valid());
  EXPECT_FALSE(builtin.http_req_failed->tainted().valid());
  EXPECT_EQ(builtin.checks->tainted(), base::NullBool::of(false));
  EXPECT_EQ(builtin.vus->tainted(), base::NullBool::of(true));
  const auto& computed = builtin.http_req_duration->thresholds()->computed_values();
  // Interpolated between the sorted values 50, 90 and 300: position 0.95 * 2 = 1.9, so 90 + 0.9 *
  // 210 = 279. The average, about 146.7, stays under 150.
  EXPECT_DOUBLE_EQ(computed.at("p(95)"), 279);
  EXPECT_DOUBLE_EQ(computed.at("avg"), 440.0 / 3);

  // The final evaluation runs the metrics without samples too: a rate passes, a counter sees 0.
  auto final_evaluation = engine.evaluate_thresholds(EmptySinks::evaluate, seconds(1));
  EXPECT_EQ(final_evaluation.crossed,
            (std::vector<std::string>{"http_req_duration", "http_reqs", "iterations", "vus"}));
  EXPECT_EQ(builtin.http_req_failed->tainted(), base::NullBool::of(false));
  // The count describes the latest evaluation and is not a running total, or it would be 3 + 4 =
  // 7.
  EXPECT_EQ(engine.breached_thresholds_count(), 4U);
}

// An abort-on-fail threshold aborts with exit code 99 once past its delay; the finaliser flushes and evaluates.
TEST_F(MetricsEngineTest, AbortsOnFailAfterDelayAndFinalises) {
  ASSERT_TRUE(engine.init_submetrics_and_thresholds(ThresholdsMode::run, definitions(R"({
      "http_req_duration{status:200}": [{"threshold": "p(95)<100", "abortOnFail": true, "delayAbortEval": "10s"}],
      "http_reqs": ["count<2"]})"),
                                                    std::nullopt));
  auto ingester = engine.create_ingester();
  ASSERT_TRUE(ingester->start());
  std::vector<base::Error> aborts;
  // Guards the list because the abort callback may run on another thread than the test.
  std::mutex aborts_mutex;
  auto finalise = engine.start_threshold_calculations(
      ingester,
      [&](base::Error error) {
        std::lock_guard lock(aborts_mutex);
        aborts.push_back(std::move(error));
      },
      run_duration());
  ASSERT_TRUE(finalise);
  // The two beats are told apart by their period, 2 s for evaluation and 50 ms for flushing.
  // Neither advances the run time, which the test moves through the clock.
  const auto threshold_beat = [&] { ticks.tick(seconds(2)); };
  const auto flush_beat = [&] { ticks.tick(milliseconds(50)); };

  ingester->add_metric_samples({sample(builtin.http_req_duration, root.with("status", "200"), 500)});
  // Flushing has to come before the evaluation, which would otherwise find the sink empty and skip
  // it.
  flush_beat();
  clock.advance(seconds(5));
  // At 5 s the threshold is crossed and counted, but its 10 s delay holds back the abort.
  threshold_beat();
  EXPECT_TRUE(aborts.empty());
  EXPECT_EQ(engine.breached_thresholds_count(), 1U);

  // The run time is now 5 + 6 = 11 s, past the delay. Both beats below call the abort function, so
  // a receiver must cope with repeated calls.
  clock.advance(seconds(6));
  threshold_beat();
  threshold_beat();
  {
    std::lock_guard lock(aborts_mutex);
    ASSERT_EQ(aborts.size(), 2U);
    EXPECT_EQ(aborts[0].message(),
              "thresholds on metrics 'http_req_duration{status:200}' were crossed; at least one has abortOnFail "
              "enabled, stopping test prematurely");
    EXPECT_EQ(aborts[0].exit_code(), base::ExitCode::thresholds_crossed);
    EXPECT_EQ(aborts[0].abort_reason(), base::AbortReason::threshold_run);
  }

  // Buffered samples reach the sinks before the last evaluation, which counts the empty ones too.
  ingester->add_metric_samples({sample(builtin.http_reqs, root, 1), sample(builtin.http_reqs, root, 1)});
  // No beat has flushed the two requests. http_reqs can appear as crossed only if the finaliser
  // flushes first, since a count of 0 would satisfy count<2 and a count of 2 does not.
  const auto crossed = finalise();
  EXPECT_EQ(crossed, (std::vector<std::string>{"http_req_duration{status:200}", "http_reqs"}));
  EXPECT_EQ(static_cast<CounterSink&>(builtin.http_reqs->sink()).value, 2);
  EXPECT_EQ(engine.breached_thresholds_count(), 2U);
}

// Without thresholds nothing starts and there is nothing to finalise.
TEST_F(MetricsEngineTest, NoThresholdsStartsNothing) {
  // An empty set of definitions is valid and succeeds; the start call then returns an empty
  // function, which callers have to test before calling it.
  ASSERT_TRUE(engine.init_submetrics_and_thresholds(ThresholdsMode::run, {}, std::nullopt));
  EXPECT_EQ(engine.start_threshold_calculations(
                engine.create_ingester(), [](base::Error) {}, run_duration()),
            nullptr);
}

// Trend values merged for a reader leave later values to the next merge and keep percentiles exact.
TEST_F(MetricsEngineTest, MergesTrendValuesForReaders) {
  auto ingester = engine.create_ingester();
  // Added out of order on purpose, so the sorted list below shows the effect of the merge.
  for (double value : {30.0, 10.0, 20.0}) ingester->add_metric_samples({sample(builtin.group_duration, root, value)});
  ingester->flush();
  engine.merge_trend_values();
  // Taken once the merge is done and held while the sink is read, to keep the engine from changing
  // it meanwhile.
  auto lock = engine.lock_metrics();
  auto& trend = static_cast<TrendSink&>(builtin.group_duration->sink());
  EXPECT_EQ(trend.values(), (std::vector<double>{10, 20, 30}));
  // The argument is a fraction, not a percentage: 0.5 gives the middle of the three values.
  EXPECT_DOUBLE_EQ(trend.percentile(0.5), 20);
}

}  // namespace
}  // namespace vexa::metrics
