/*
 * Feeds samples into metric sinks and judges thresholds against them, periodically and once more
 * at the end. Initialisation attaches thresholds and fixes the list of metrics to evaluate; ingest
 * then updates sinks under the metrics mutex while evaluations read them. Trend values are merged
 * in three steps: start under the metrics mutex, sort without it, finish under it again. The
 * evaluation mutex is held across all three and is taken before the metrics mutex, an order that
 * new code must keep to avoid a deadlock.
 */
#include "metrics/metrics_engine.h"

#include <algorithm>
#include <stdexcept>

#include "base/message_format.h"
#include "metrics/metric.h"
#include "metrics/registry.h"
#include "metrics/series_index.h"
#include "metrics/threshold_metric.h"

namespace vexa::metrics {
namespace {

bool has_thresholds(const Metric& metric) { return metric.thresholds() && !metric.thresholds()->empty(); }

std::string join(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

MetricsEngine::MetricsEngine(Registry& registry, base::Logger& logger, base::TickerFactory make_ticker)
    : m_registry(registry),
      m_logger(logger, {{"component", std::string("metrics-engine")}}),
      m_make_ticker(std::move(make_ticker)) {}

// The periodic callback captures this engine, so the task has to be stopped before the members are
// destroyed.
MetricsEngine::~MetricsEngine() { stop_threshold_task(); }

std::shared_ptr<MetricsIngester> MetricsEngine::create_ingester(IngesterOptions options) {
  return std::make_shared<MetricsIngester>(*this, m_logger, options);
}

// The caller must hold the metrics mutex. The flag makes the call cheap for each further sample,
// as the map is touched only the first time.
void MetricsEngine::mark_observed(Metric* metric) {
  if (metric->observed()) return;
  metric->set_observed(true);
  m_observed_metrics.emplace(metric->name(), metric);
}

base::Status MetricsEngine::init_submetrics_and_thresholds(ThresholdsMode mode,
                                                           const std::map<std::string, Thresholds>& thresholds,
                                                           std::optional<SystemTagSet> system_tags) {
  std::lock_guard lock(m_metrics_mutex);
  for (const auto& [key, definitions] : thresholds) {
    // Resolving comes before the mode check because it is what creates a submetric, and skipped
    // thresholds still need theirs for the summary.
    auto metric = resolve_threshold_metric(m_registry, key, m_logger);
    if (mode == ThresholdsMode::skip) {
      if (!metric) {
        m_logger.warning(base::format_message("Invalid metric '%s' in threshold definitions", key),
                         {{"error", metric.error().message()}});
      }
      continue;
    }
    if (!metric) {
      return base::fail(
          base::Error(base::format_message("invalid metric '%s' in threshold definitions: %w", key, metric.error()))
              .with_exit_code_if_none(base::ExitCode::bad_config));
    }
    // A copy of its own, since parsing changes the thresholds and the map passed in is const.
    auto attached = std::make_shared<Thresholds>(definitions);
    // Thresholds read from the option may still be text; a bad one must not reach the evaluation.
    if (auto parsed = attached->parse(); !parsed) {
      return base::fail(base::Error::wrap(parsed.error(), base::format_message("invalid threshold on %s", key)));
    }
    (*metric)->set_thresholds(std::move(attached));
    // Different keys can lead to the same metric, for instance when they list the same tags in
    // another order. Listing it once keeps an evaluation from running it twice.
    if (std::find(m_metrics_with_thresholds.begin(), m_metrics_with_thresholds.end(), *metric) ==
        m_metrics_with_thresholds.end()) {
      m_metrics_with_thresholds.push_back(*metric);
    }
    mark_observed(*metric);
    // A submetric with thresholds makes its parent observed as well, even before either has
    // received a sample.
    if (Submetric* submetric = (*metric)->sub()) mark_observed(submetric->parent);
  }

  // Applies in both modes, as it stands outside the loop. The submetric is only created here; it
  // becomes observed when a threshold names it or a sample reaches it.
  if (system_tags && system_tags->has(SystemTag::expected_response)) {
    auto expected = resolve_threshold_metric(m_registry, "http_req_duration{expected_response:true}", m_logger);
    if (!expected) return std::unexpected(std::move(expected.error()));
  }
  return {};
}

std::size_t MetricsEngine::ingest(std::span<const SampleContainerPtr> containers, SeriesIndex& series) {
  // One lock covers the whole batch, so a reader holding the mutex sees either none or all of its
  // samples.
  std::lock_guard lock(m_metrics_mutex);
  for (const auto& container : containers) {
    if (!container) continue;
    for (const Sample& sample : container->sample_list()) {
      Metric* metric = sample.metric();
      mark_observed(metric);
      metric->sink().add(sample);
      // A sample counts in its own metric and again in each submetric its series matches, so a
      // request with status 200 can feed both http_reqs and http_reqs{status:200}.
      for (Metric* submetric : series.submetric_metrics(sample.time_series)) {
        mark_observed(submetric);
        submetric->sink().add(sample);
      }
    }
  }
  return series.size();
}

std::map<std::string, Metric*> MetricsEngine::observed_metrics() const {
  std::lock_guard lock(m_metrics_mutex);
  // Returns a copy made under the lock. The metrics behind the pointers are still shared, so
  // reading their sinks needs lock_metrics().
  return m_observed_metrics;
}

// Appends to two parallel vectors: jobs[i] belongs to merged[i], and metrics whose sink is not a
// trend appear in neither. The caller must hold the evaluation mutex, must not hold the metrics
// mutex, and has to finish each job under the latter.
void MetricsEngine::sort_trends_outside_lock(std::span<Metric* const> metrics, std::vector<TrendSink::MergeJob>& jobs,
                                             std::vector<Metric*>& merged) {
  {
    std::lock_guard lock(m_metrics_mutex);
    for (Metric* metric : metrics) {
      auto* trend = dynamic_cast<TrendSink*>(&metric->sink());
      if (trend == nullptr) continue;
      jobs.push_back(trend->start_merge());
      merged.push_back(metric);
    }
  }
  // The inner scope has released the metrics mutex by now, so ingestion goes on while the jobs
  // run.
  for (auto& job : jobs) job.run();
}

void MetricsEngine::merge_trend_values() {
  std::lock_guard evaluating(m_evaluation_mutex);
  std::vector<Metric*> observed;
  {
    // Only the pointers are copied here, because ingest may add to the map as soon as the lock is
    // released.
    std::lock_guard lock(m_metrics_mutex);
    for (const auto& [name, metric] : m_observed_metrics) observed.push_back(metric);
  }
  std::vector<TrendSink::MergeJob> jobs;
  std::vector<Metric*> merged;
  sort_trends_outside_lock(observed, jobs, merged);
  std::lock_guard lock(m_metrics_mutex);
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    // The static_cast relies on the dynamic_cast that let this metric into the list.
    static_cast<TrendSink&>(merged[index]->sink()).finish_merge(std::move(jobs[index]));
  }
}

ThresholdEvaluation MetricsEngine::evaluate_thresholds(EmptySinks empty_sinks, base::Duration test_run_duration) {
  std::lock_guard evaluating(m_evaluation_mutex);
  // The expensive part of a trend, sorting its new values, happens here without the lock.
  std::vector<TrendSink::MergeJob> jobs;
  std::vector<Metric*> trends;
  // The list is read without the metrics mutex, which works because it no longer changes after
  // initialisation.
  sort_trends_outside_lock(m_metrics_with_thresholds, jobs, trends);

  ThresholdEvaluation evaluation;
  std::lock_guard lock(m_metrics_mutex);
  m_logger.debug(base::format_message("Running thresholds on %d metrics...", m_metrics_with_thresholds.size()));
  for (Metric* metric : m_metrics_with_thresholds) {
    if (!has_thresholds(*metric)) continue;
    Sink& sink = metric->sink();
    const auto job = std::find(trends.begin(), trends.end(), metric);
    // Finds the job by position: with trends {b, d}, metric d gets jobs[1]. Other sinks get null
    // and are read directly. The pointer stays valid because jobs does not grow any more.
    TrendSink::MergeJob* merge = job == trends.end() ? nullptr : &jobs[static_cast<std::size_t>(job - trends.begin())];
    // The snapshot decides emptiness too, so a trend is judged on one consistent set of values.
    const bool empty = merge != nullptr ? merge->snapshot().count() == 0 : sink.is_empty();
    if (empty_sinks == EmptySinks::skip && empty) continue;

    // Comes after the check for empty sinks, so a skipped metric keeps the state it had. A flag
    // from an earlier evaluation is cleared before this one decides again.
    metric->set_tainted(false);
    Thresholds& thresholds = *metric->thresholds();
    auto passed = merge != nullptr ? thresholds.run(merge->snapshot(), test_run_duration)
                                   : thresholds.run(sink, test_run_duration);
    if (!passed) {
      m_logger.error("Threshold error", {{"metric_name", metric->name()}, {"error", passed.error().message()}});
      continue;
    }
    if (*passed) continue;
    evaluation.crossed.push_back(metric->name());
    metric->set_tainted(true);
    // Only crossed metrics get this far, so an abort-on-fail threshold on a metric that passed
    // does not ask for a stop.
    evaluation.abort = evaluation.abort || thresholds.abort();
  }
  // Runs over the jobs rather than the metrics, so a trend left early by one of the continue
  // statements above still gets its values merged back.
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    static_cast<TrendSink&>(trends[index]->sink()).finish_merge(std::move(jobs[index]));
  }

  if (!evaluation.crossed.empty()) {
    // Metrics were visited in the order attached; sorting gives messages and callers an order by
    // name.
    std::sort(evaluation.crossed.begin(), evaluation.crossed.end());
    m_logger.debug(
        base::format_message("Thresholds on %d metrics crossed: %v", evaluation.crossed.size(), evaluation.crossed));
  }
  m_breached_thresholds_count.store(static_cast<std::uint32_t>(evaluation.crossed.size()));
  return evaluation;
}

MetricsEngine::Finalizer MetricsEngine::start_threshold_calculations(std::shared_ptr<MetricsIngester> ingester,
                                                                     AbortFunction abort,
                                                                     DurationFunction test_run_duration) {
  // An empty std::function throws when called, so the caller has to test the finaliser first.
  if (m_metrics_with_thresholds.empty()) return {};
  // The task pointer is not reset after stopping, so a second start throws even once the finaliser
  // has run.
  if (m_threshold_task) throw std::logic_error("threshold calculations were started twice");

  auto evaluate = [this, abort, test_run_duration](base::Tick tick) {
    // The finaliser's own evaluation, of every sink and without aborting, stands for the last tick.
    if (tick == base::Tick::last) return;
    const auto evaluation = evaluate_thresholds(EmptySinks::skip, test_run_duration());
    if (!evaluation.abort) return;
    base::Error error =
        base::Error(base::format_message("thresholds on metrics '%s' were crossed; at least one has abortOnFail "
                                         "enabled, stopping test prematurely",
                                         join(evaluation.crossed)))
            .with_exit_code_if_none(base::ExitCode::thresholds_crossed)
            .with_abort_reason_if_none(base::AbortReason::threshold_run);
    m_logger.debug(error.message());
    // The evaluation has returned and released both mutexes, so the abort callback may itself use
    // the engine's locking functions.
    abort(std::move(error));
  };
  // Calling value() turns a failed start into an exception.
  m_threshold_task =
      base::PeriodicTask::start("threshold evaluation", k_threshold_period, std::move(evaluate), m_make_ticker).value();

  // The order matters: stopping the ingester flushes its remaining samples into the sinks,
  // stopping the task ends the periodic evaluations, and only then does the last evaluation see
  // the complete data. A failure to stop the ingester is logged and does not prevent the rest.
  return [this, ingester = std::move(ingester), test_run_duration] {
    if (ingester) {
      if (auto stopped = ingester->stop(); !stopped) {
        m_logger.warning("There was a problem stopping the output ingester.", {{"error", stopped.error().message()}});
      }
    }
    stop_threshold_task();
    return evaluate_thresholds(EmptySinks::evaluate, test_run_duration()).crossed;
  };
}

void MetricsEngine::stop_threshold_task() {
  // Null when nothing was started. The destructor comes here again after a finaliser has already
  // stopped the task.
  if (m_threshold_task) m_threshold_task->stop();
}

}  // namespace vexa::metrics
