#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "js/run/init_environment.h"
#include "js/run/script_runner.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "scheduler/test_status.h"
#include "unit/js/run/bundle_test_support.h"

namespace vexa::js::testing {

// One sample as a test looks at it.
struct SeenSample {
  std::string metric;
  double value = 0;
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> metadata;
};

// A script runner over one script that imports the built-in modules, with a real registry (which
// init code reaches) and a sample queue the test drains. A failed first initialisation is kept in
// `init_error` instead.
struct ModuleScriptRunner {
  explicit ModuleScriptRunner(const std::string& script, std::size_t workers = 1)
      : ModuleScriptRunner(script, std::map<std::string, std::string>{}, workers) {}
  // The same with more files (absolute path to content) next to the script; the directories
  // above each path exist too. `prepare` may add to the run's shared state before the bundle is made.
  ModuleScriptRunner(const std::string& script, const std::map<std::string, std::string>& more_files,
                     std::size_t workers = 1, const std::function<void(TestPreInitState&)>& prepare = {})
      : files{{"/t/main.js", script}}, builtin(metrics::register_builtin_metrics(registry)) {
    for (const auto& [path, content] : more_files) {
      EXPECT_TRUE(files.settings.file_systems.at("file")->write_file(path, content)) << path;
    }
    use_built_in_modules(files);
    pre_init.registry = &registry;
    pre_init.builtin_metrics = &builtin;
    pre_init.logger = &files.logger;
    pre_init.test_status = &test_status;
    if (prepare) prepare(pre_init);
    files.settings.pre_init_state = &pre_init;
    auto bundle = Bundle::create(files.settings);
    if (!bundle) {
      init_error = bundle.error();
      return;
    }
    ScriptRunnerSettings settings;
    settings.bundle = std::move(*bundle);
    settings.logger = &files.logger;
    settings.registry = &registry;
    settings.builtin_metrics = &builtin;
    settings.test_status = &test_status;
    settings.worker_count = workers;
    auto made = ScriptRunner::create(std::move(settings));
    EXPECT_TRUE(made);
    if (made) runner = std::move(*made);
  }

  std::shared_ptr<scheduler::InitializedVu> new_vu(std::uint64_t id) {
    auto vu = runner->new_vu(base::Context::background(), id, id, samples);
    EXPECT_TRUE(vu) << (vu ? "" : vu.error().message());
    return vu ? *vu : nullptr;
  }

  // Every sample pushed so far, optionally only those of one metric.
  std::vector<SeenSample> drain(std::string_view only_metric = {}) {
    std::vector<SeenSample> seen;
    while (auto container = samples.try_receive()) {
      for (const auto& sample : (*container)->sample_list()) {
        if (!only_metric.empty() && sample.metric()->name() != only_metric) continue;
        SeenSample entry{sample.metric()->name(), sample.value, sample.tags().to_map(), {}};
        if (sample.metadata) entry.metadata.insert(sample.metadata->begin(), sample.metadata->end());
        seen.push_back(std::move(entry));
      }
    }
    return seen;
  }

  // The console lines logged so far.
  std::vector<std::string> console_lines() {
    std::vector<std::string> lines;
    for (const auto& line : files.logger.lines_with("source", "console")) lines.push_back(line.message);
    return lines;
  }

  TestFiles files;
  metrics::Registry registry;
  metrics::BuiltinMetrics builtin;
  scheduler::TestStatus test_status;
  TestPreInitState pre_init;
  metrics::SampleQueue samples{100000};
  std::optional<base::Error> init_error;
  std::unique_ptr<ScriptRunner> runner;
};

// Activates the VU for the scenario "default", runs `iterations` iterations and ends the
// activation; gives each iteration's error (empty for a clean one) once the VU was handed back.
inline std::vector<std::optional<base::Error>> run_iterations(
    scheduler::InitializedVu& vu, int iterations,
    base::Context run_context = base::Context::background().with_cancel()) {
  std::vector<std::optional<base::Error>> errors;
  std::promise<void> deactivated;
  scheduler::VuActivationParams params;
  params.run_context = run_context;
  params.scenario = "default";
  params.deactivate_callback = [&](std::shared_ptr<scheduler::InitializedVu>) { deactivated.set_value(); };
  auto active = vu.activate(params);
  int started = 0;
  active->run_iterations(scheduler::IterationLoop{[&] { return started++ < iterations; },
                                                  [&](const scheduler::IterationOutcome& outcome) {
                                                    errors.push_back(outcome.error);
                                                    return true;
                                                  },
                                                  [run_context] { run_context.cancel(); }});
  deactivated.get_future().wait();
  return errors;
}

// The text an iteration or initialisation failed with: its message and stack trace.
inline std::string error_text(const std::optional<base::Error>& error) {
  return error ? error->message() + "\n" + error->stack_trace() : std::string("(no error)");
}

// Runs one iteration of the script on a fresh VU; a failed initialisation is the error instead.
inline std::pair<std::unique_ptr<ModuleScriptRunner>, std::optional<base::Error>> run_once(const std::string& script) {
  auto runner = std::make_unique<ModuleScriptRunner>(script);
  if (runner->init_error) return {std::move(runner), runner->init_error};
  auto vu = runner->new_vu(1);
  auto errors = run_iterations(*vu, 1);
  return {std::move(runner), errors.at(0)};
}

}  // namespace vexa::js::testing
