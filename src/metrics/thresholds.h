#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/nullable.h"
#include "metrics/sink.h"
#include "metrics/threshold_expression.h"

namespace vexa::metrics {

class Registry;

// One pass/fail condition on a metric's aggregate.
struct Threshold {
  // The expression as written.
  std::string source;
  // The latest evaluation's verdict: true when the condition did not hold.
  bool last_failed = false;
  bool abort_on_fail = false;
  // When set, a failure aborts the test only once the run is longer than this.
  base::NullDuration abort_grace_period;
  // Absent until parsed.
  std::optional<ThresholdExpression> parsed;
};

// All thresholds of one metric or submetric, with the state of their latest evaluation.
class Thresholds {
 public:
  Thresholds() = default;
  // Those expressions, unparsed and none aborting.
  explicit Thresholds(std::vector<std::string> sources);

  // The option's form: a list of expressions or {"threshold", "abortOnFail", "delayAbortEval"}
  // objects. Leaves every threshold unparsed.
  static base::Result<Thresholds> from_json(const nlohmann::json& json);
  // Plain strings for thresholds that do not abort, objects for those that do.
  nlohmann::ordered_json to_json() const;
  // The JSON form as one line: "<" and ">" stay as they are, no trailing newline.
  std::string to_json_text() const;

  // Parses every unparsed expression in order; the first failure (exit code 104) is returned.
  base::Status parse();
  // Checks the option key against the registry and each method against the metric's type; the
  // first failure (exit code 104) is returned.
  base::Status validate(std::string_view key, const Registry& registry);

  // Evaluates against the metric's sink at the given test-run duration; true when all passed.
  base::Result<bool> run(Sink& sink, base::Duration test_run_duration);
  // The same against a trend's values taken apart from the sink, so a caller can sort them
  // without holding the sink's owner lock.
  base::Result<bool> run(const TrendSnapshot& trend, base::Duration test_run_duration);

  const std::vector<Threshold>& list() const { return m_thresholds; }
  std::vector<Threshold>& list() { return m_thresholds; }
  bool empty() const { return m_thresholds.empty(); }
  // Set by an evaluation that decided the test must stop; stays set.
  bool abort() const { return m_abort; }
  // The values the latest evaluation computed, by name ("count", "p(95)", ...).
  const SinkValues& computed_values() const { return m_computed; }

 private:
  bool apply(SinkValues computed, base::Duration test_run_duration);

  std::vector<Threshold> m_thresholds;
  bool m_abort = false;
  SinkValues m_computed;
};

// Reads every entry of the `thresholds` option (metric key -> JSON form), unparsed.
base::Result<std::map<std::string, Thresholds>> thresholds_from_option(
    const std::map<std::string, nlohmann::json>& option);

// Whether the run evaluates thresholds (off with --no-thresholds).
enum class ThresholdsMode : std::uint8_t { run, skip };

// The `thresholds` option of a loaded test. When thresholds run, every entry is parsed and then
// validated against the registry, which must already hold the metrics the script's init stage made;
// the first failure (exit code 104) is returned. Skipped, they are only read.
base::Result<std::map<std::string, Thresholds>> load_thresholds(const std::map<std::string, nlohmann::json>& option,
                                                                const Registry& registry, ThresholdsMode mode);

}  // namespace vexa::metrics
