/*
 * Builds the configuration a test runs with. Consolidation reads the file and the environment,
 * layers them with the script's options and the command line, and fills in defaults. Derivation
 * then takes such a configuration, turns shortcut options into a scenario, and checks the result
 * against the script's exports. Disk access goes through the file system passed in, and a missing
 * file at the default path counts as an empty configuration.
 */
#include "config/consolidation.h"

#include <filesystem>

#include "base/json.h"
#include "base/message_format.h"
#include "metrics/trend_columns.h"
#include "scenarios/constant_vus_config.h"
#include "scenarios/execution_conflict_error.h"
#include "scenarios/per_vu_iterations_config.h"
#include "scenarios/ramping_vus_config.h"
#include "scenarios/shared_iterations_config.h"

namespace vexa::config {

namespace {

const std::vector<std::string> k_default_trend_stats = {"avg", "min", "med", "max", "p(90)", "p(95)"};

// Works on a copy and adds the exit code only if the error has none, so a more specific code set
// deeper down survives.
base::Error bad_config(const base::Error& error) {
  return base::Error(error).with_exit_code_if_none(base::ExitCode::bad_config);
}

base::Error config_file_error(const base::Error& cause) {
  return bad_config(base::Error::wrap(cause, "failed to load the configuration file from the local file system"));
}

// Whether the layer names any way of shaping the load.
bool shapes_load(const Options& options) {
  // For stages and scenarios presence alone counts, so a list explicitly set to empty also shapes
  // the load.
  return options.duration.valid() || options.iterations.valid() || options.stages || options.scenarios;
}

void warn_if_scenarios_overridden(const Config& so_far, const Config& layer, std::string_view source,
                                  base::Logger& logger) {
  // Must run before the layer is applied. Afterwards the merged options would already contain the
  // layer's own scenarios, and a script that defines them would be warned about overriding itself.
  if (so_far.options.scenarios && shapes_load(layer.options)) {
    logger.warning(base::format_message("%q level configuration overrode scenarios configuration entirely", source));
  }
}

// Fills only what no layer has set, which is why it runs after the last one. It also guarantees
// that the trend columns exist, and the caller dereferences them right after.
void apply_defaults(Config& config) {
  Options& options = config.options;
  if (!options.system_tags) options.system_tags = metrics::SystemTagSet::default_set();
  if (!options.summary_trend_stats) options.summary_trend_stats = k_default_trend_stats;
  options.dns = options.dns.with_defaults();
  if (!options.setup_timeout.valid()) options.setup_timeout = base::NullDuration::unset(k_default_script_timeout);
  if (!options.teardown_timeout.valid()) options.teardown_timeout = base::NullDuration::unset(k_default_script_timeout);
}

// The shortcut options (iterations, duration, stages) become one scenario named "default".
base::Status derive_scenarios(Options& options, base::Logger& logger) {
  using scenarios::execution_conflict_error;
  // These record presence, not content: an empty stages or scenarios value still conflicts with
  // iterations or duration.
  const bool has_stages = options.stages.has_value();
  const bool has_scenarios = options.scenarios.has_value();
  scenarios::ScenarioConfigs derived;

  // Iterations are tested first because they may be combined with a duration, which then becomes a
  // time cap. For example, 100 iterations with a duration of 30s give a shared-iterations scenario
  // with a maximum of 30s, not a constant-VUs one.
  if (options.iterations.valid()) {
    if (has_stages) {
      return base::fail(
          execution_conflict_error("using `iterations` and `stages` options simultaneously is not allowed"));
    }
    if (has_scenarios) {
      return base::fail(
          execution_conflict_error("using `iterations` and `scenarios` options simultaneously is not allowed"));
    }
    auto config = std::make_shared<scenarios::SharedIterationsConfig>("default");
    config->vus = options.vus;
    config->iterations = options.iterations;
    // Without a duration the scenario keeps its own default maximum.
    if (options.duration.valid()) config->max_duration = options.duration;
    derived.emplace("default", std::move(config));
  } else if (options.duration.valid()) {
    if (has_stages) {
      return base::fail(
          execution_conflict_error("using `duration` and `stages` options simultaneously is not allowed"));
    }
    if (has_scenarios) {
      return base::fail(
          execution_conflict_error("using `duration` and `scenarios` options simultaneously is not allowed"));
    }
    if (options.duration.value() <= base::Duration(0)) {
      return base::fail(execution_conflict_error(base::format_message(
          "the `duration` option must be more than 0, but it is %v; to run a single iteration, leave it out",
          options.duration.value())));
    }
    auto config = std::make_shared<scenarios::ConstantVusConfig>("default");
    config->vus = options.vus;
    config->duration = options.duration;
    derived.emplace("default", std::move(config));
  } else if (has_stages && !options.stages->empty()) {
    if (has_scenarios) {
      return base::fail(
          execution_conflict_error("using `stages` and `scenarios` options simultaneously is not allowed"));
    }
    auto config = std::make_shared<scenarios::RampingVusConfig>("default");
    config->start_vus = options.vus;
    for (const auto& stage : *options.stages) {
      // Stages without a duration are dropped, so three stages of which one lacks it yield two.
      if (stage.duration.valid()) config->stages.push_back(stage);
    }
    derived.emplace("default", std::move(config));
  } else if (!has_scenarios || options.scenarios->empty()) {
    // The fallback runs one iteration in one VU, so an explicit count of 1 is already honoured and
    // needs no warning.
    if (options.vus.valid() && options.vus.value() != 1) {
      logger.warning(base::format_message(
          "`vus=%d` option will be ignored, it only works in conjunction with `iterations`, `duration`, or `stages`",
          options.vus.value()));
    }
    if (has_stages && options.stages->empty()) {
      logger.warning("`stages` was explicitly set to an empty value, running the script with 1 iteration in 1 VU");
    }
    if (has_scenarios && options.scenarios->empty()) {
      logger.warning("`scenarios` was explicitly set to an empty value, running the script with 1 iteration in 1 VU");
    }
    derived.emplace("default", std::make_shared<scenarios::PerVuIterationsConfig>("default"));
  } else {
    // Scenarios written out by the user stay as they are. An empty stages list beside them is
    // passed over without a warning.
    return {};
  }
  // Replaces the scenarios with the single derived one; an empty set given explicitly is
  // overwritten here too.
  options.scenarios = std::move(derived);
  return {};
}

}  // namespace

base::Result<Config> read_disk_config(base::FileSystem& file_system, const ConfigFileLocation& location) {
  auto info = file_system.stat(location.path);
  if (!info) {
    // Only a missing file at the default path is acceptable. A missing file at another path, or a
    // different failure such as denied access, is an error.
    if (info.error().is(base::ErrorKind::not_found) && location.path == location.default_path) return Config{};
    return base::fail(config_file_error(info.error()));
  }
  auto text = file_system.read_file(location.path);
  if (!text) {
    return base::fail(config_file_error(
        base::Error(base::format_message("couldn't load the configuration from %q: %w", location.path, text.error()))));
  }
  // Malformed JSON and well-formed JSON with unacceptable content are reported in the same way,
  // both naming the file.
  auto parse_failure = [&](const base::Error& cause) {
    return base::fail(config_file_error(
        base::Error(base::format_message("couldn't parse the configuration from %q: %w", location.path, cause))));
  };
  auto json = base::parse_json(*text);
  if (!json) return parse_failure(json.error());
  auto config = config_from_json(*json);
  if (!config) return parse_failure(config.error());
  return config;
}

base::Status write_disk_config(base::FileSystem& file_system, const std::string& path, const Config& config) {
  const std::string directory = std::filesystem::path(path).parent_path().string();
  // A bare file name such as "config.json" has no parent part, so there is no directory to create.
  if (!directory.empty()) {
    if (auto made = file_system.make_directories(directory); !made) return made;
  }
  return file_system.write_file(path, base::dump_json(config_to_json(config), 2), base::FilePermissions::owner_only);
}

base::Result<Config> consolidate_config(const ConsolidationInputs& inputs, const Config& command_line,
                                        const Options& script_options) {
  auto file_config = read_disk_config(inputs.file_system, inputs.config_file);
  if (!file_config) return base::fail(file_config.error());
  auto environment_config = config_from_environment(inputs.environment);
  if (!environment_config) return base::fail(bad_config(environment_config.error()));

  // The precedence, from lowest to highest, is file, script, environment, command line. The
  // command line serves as the base under the file and is applied again at the end, so what it
  // sets wins over the other layers.
  Config result = command_line.applied(*file_config);
  // The script contributes test options only; the run's own settings in this layer stay unset and
  // override nothing.
  Config script_layer;
  script_layer.options = script_options;
  warn_if_scenarios_overridden(result, script_layer, "script", inputs.logger);
  result.apply(script_layer);
  warn_if_scenarios_overridden(result, *environment_config, "env", inputs.logger);
  result.apply(*environment_config);
  warn_if_scenarios_overridden(result, command_line, "cli", inputs.logger);
  result.apply(command_line);

  apply_defaults(result);
  if (auto valid = metrics::validate_trend_columns(*result.options.summary_trend_stats); !valid) {
    return base::fail(valid.error());
  }
  return result;
}

// Takes the configuration by value, so the caller's copy keeps the shortcut options as written and
// only the returned one holds the derived scenario.
base::Result<Config> derive_and_validate_config(Config config,
                                                const std::function<bool(std::string_view)>& script_exports_function,
                                                base::Logger& logger) {
  // Derivation comes first so that the checks below also cover the derived "default" scenario,
  // including whether the script exports its function. A conflict between shortcuts returns at
  // once, without the collected list.
  if (auto derived = derive_scenarios(config.options, logger); !derived) return base::fail(bad_config(derived.error()));

  // From here on problems are gathered instead of returned one by one, so the user sees them
  // together, each on its own line.
  std::vector<base::Error> errors = config.options.validate();
  if (config.options.scenarios) {
    for (const auto& [name, scenario] : *config.options.scenarios) {
      const std::string exec = scenario->get_exec();
      if (!script_exports_function(exec)) {
        errors.emplace_back(base::format_message("executor %s: function '%s' not found in exports", name, exec));
      }
    }
  }
  if (errors.empty()) return config;
  std::string message = "There were problems with the specified script configuration:";
  for (const auto& error : errors) message += base::format_message("\n\t- %s", error.message());
  return base::fail(base::Error(message).with_exit_code_if_none(base::ExitCode::bad_config));
}

}  // namespace vexa::config
