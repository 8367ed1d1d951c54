/*
 * Takes the summary output through its life: create, start, add samples, stop, then build the
 * summary. Hand-driven ticks replace the periodic timer and a recording logger captures the log,
 * so the test decides when a flush happens. Samples pass through the run's engine first, as the
 * final values also need the observed metrics.
 */
#include "output/summary/summary_output.h"

#include <gtest/gtest.h>

#include "base/manual_ticks.h"
#include "support/recording_logger.h"
#include "unit/output/summary_test_support.h"

namespace vexa::output::summary {
namespace {

using namespace std::chrono_literals;
using test_support::RecordingLogger;
using testing::SummaryRun;

// A bad summary mode is the constructor's only error.
TEST(SummaryOutput, InvalidModeIsRefused) {
  Params params;
  params.runtime_options.summary_mode = base::NullString::of("verbose");
  auto output = SummaryOutput::create(params);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "invalid summary mode");
}

// Samples handed over while running reach the summary through the periodic flush and the last
// flush at stop; start logs "Started!" with the output field.
TEST(SummaryOutput, CollectsWhileRunning) {
  SummaryRun run;
  auto logger = std::make_shared<RecordingLogger>();
  base::ManualTicks ticks;
  Params params;
  params.logger = logger;
  params.make_ticker = ticks.factory();
  params.runtime_options.summary_mode = base::NullString::of("full");
  auto output = SummaryOutput::create(params, run.reader());
  ASSERT_TRUE(output);
  EXPECT_EQ((*output)->description(), "summary");
  EXPECT_EQ((*output)->mode(), SummaryMode::full);
  ASSERT_TRUE((*output)->start());

  (*output)->add_metric_samples({run.engine(run.sample(run.builtin.iterations, 1, {{"group", "::g"}}))});
  // Flushes the first sample. No tick follows the second one, so only the flush in `stop` can
  // deliver it.
  ticks.tick();
  (*output)->add_metric_samples({run.engine(run.sample(run.builtin.iterations, 1, {{"group", "::g"}}))});
  ASSERT_TRUE((*output)->stop());

  const auto observed = run.observed();
  auto summary = (*output)->summary(2s, observed, config::Options{});
  ASSERT_TRUE(summary) << summary.error().message();
  // Two iterations over the 2 s passed to `summary` give a rate of 1.
  EXPECT_EQ(summary->group.metrics[MetricCategory::execution].at("iterations").values,
            (MetricValues{{"count", 2}, {"rate", 1}}));
  // Group `g` is known only from the tags of samples handed to the output, so a count of 2 shows
  // that both flushes arrived.
  EXPECT_EQ(summary->group.groups.at("g").metrics[MetricCategory::execution].at("iterations").values.at("count"), 2);

  const auto lines = logger->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().message, "Started!");
  EXPECT_EQ(lines.front().fields, (base::LogFields{{"output", base::LogFieldValue(std::string("summary"))}}));
}

}  // namespace
}  // namespace vexa::output::summary
