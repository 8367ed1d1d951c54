/*
 * Gives the control API tests a runner that executes no VUs, a metrics engine with known metrics
 * and a fixed group tree. A test puts pointers to the runner and the engine into the router's
 * surface and steers the runner through its public fields. The free function is inline because it
 * is defined in a header that several sources may include.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/control_router.h"
#include "metrics/metrics_engine.h"
#include "metrics/registry.h"
#include "metrics/thresholds.h"
#include "scheduler/runner.h"

namespace vexa::api::testing {

// A runner with only setup data and a setup/teardown whose outcome the test chooses.
class SetupOnlyRunner final : public scheduler::Runner {
 public:
  config::Options options() const override { return {}; }
  base::Status set_options(config::Options) override { return {}; }
  bool is_executable(std::string_view) const override { return true; }
  base::Result<std::shared_ptr<scheduler::InitializedVu>> new_vu(const base::Context&, std::uint64_t, std::uint64_t,
                                                                 metrics::SampleQueue&) override {
    return base::fail("no VUs here");
  }
  base::Status setup(const base::Context& context, metrics::SampleQueue&) override {
    // on_setup takes over completely: its status is returned as it is and the default data below
    // is not stored.
    if (on_setup) return on_setup(context);
    set_setup_data(R"({"from":"setup"})");
    return {};
  }
  base::Status teardown(const base::Context&, metrics::SampleQueue&) override { return teardown_result; }
  std::optional<std::string> setup_data() const override {
    // The copy is made under the lock, so a caller holds no reference to data that set_setup_data
    // may replace from another thread.
    std::lock_guard lock(m_mutex);
    return m_setup_data;
  }
  void set_setup_data(std::optional<std::string> json) override {
    std::lock_guard lock(m_mutex);
    m_setup_data = std::move(json);
  }

  std::function<base::Status(const base::Context&)> on_setup;
  base::Status teardown_result;

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_setup_data;
};

// A registry with one counter that carries a threshold, so the engine reports it as observed.
struct EngineWithOneMetric {
  // Runs after the members below are built, so registry and engine are ready. The second threshold
  // names a submetric, my_trend narrowed to the tag kind with the value a.
  EngineWithOneMetric() {
    registry.must_new_metric("my_counter", metrics::MetricType::counter);
    registry.must_new_metric("my_trend", metrics::MetricType::trend, metrics::ValueType::time);
    auto thresholds = metrics::thresholds_from_option(
        {{"my_counter", nlohmann::json::array({"count>=0"})}, {"my_trend{kind:a}", nlohmann::json::array({"avg<10"})}});
    if (!thresholds) throw std::logic_error(thresholds.error().message());
    if (auto made = engine.init_submetrics_and_thresholds(metrics::ThresholdsMode::run, *thresholds, std::nullopt);
        !made) {
      throw std::logic_error(made.error().message());
    }
  }
  base::NullLogger logger;
  metrics::Registry registry;
  // Takes references to registry and logger, so it stays declared after them: members are built in
  // order and destroyed in reverse.
  metrics::MetricsEngine engine{registry, logger};
};

inline GroupSnapshot sample_group_tree() {
  GroupSnapshot root{.id = "root-id", .path = "", .name = "", .checks = {}, .groups = {}};
  GroupSnapshot child{.id = "child-id", .path = "::login", .name = "login", .checks = {}, .groups = {}};
  child.checks.push_back(
      {.id = "check-id", .path = "::login::status 200", .name = "status 200", .passes = 3, .fails = 1});
  GroupSnapshot grandchild{.id = "grandchild-id", .path = "::login::form", .name = "form", .checks = {}, .groups = {}};
  child.groups.push_back(grandchild);
  // push_back stores a copy, so child must have its check and grandchild before this point. A path
  // is the parent's path, "::" and the name, as in "::login" and "form" giving "::login::form".
  root.groups.push_back(child);
  root.groups.push_back(
      GroupSnapshot{.id = "second-id", .path = "::second", .name = "second", .checks = {}, .groups = {}});
  return root;
}

}  // namespace vexa::api::testing
