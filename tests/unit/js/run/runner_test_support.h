#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "js/run/script_runner.h"
#include "metrics/builtin_metrics.h"
#include "metrics/registry.h"
#include "unit/js/run/bundle_test_support.h"

namespace vexa::js::testing {

// A runner over the test's files with the given metrics and workers; `adjust` changes the settings
// before the runner is made. Null, with a test failure, when the bundle or the runner cannot be made.
inline std::unique_ptr<ScriptRunner> make_test_runner(TestFiles& files, metrics::Registry& registry,
                                                      const metrics::BuiltinMetrics& builtin, std::size_t workers,
                                                      const std::function<void(ScriptRunnerSettings&)>& adjust = {}) {
  auto bundle = Bundle::create(files.settings);
  EXPECT_TRUE(bundle) << (bundle ? "" : bundle.error().message());
  if (!bundle) return nullptr;
  ScriptRunnerSettings settings;
  settings.bundle = std::move(*bundle);
  settings.logger = &files.logger;
  settings.registry = &registry;
  settings.builtin_metrics = &builtin;
  settings.worker_count = workers;
  if (adjust) adjust(settings);
  auto made = ScriptRunner::create(std::move(settings));
  EXPECT_TRUE(made) << (made ? "" : made.error().message());
  return made ? std::move(*made) : nullptr;
}

}  // namespace vexa::js::testing
