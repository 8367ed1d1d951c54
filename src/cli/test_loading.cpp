/*
 * Turns a command-line argument into a test that is ready to run. load_local_test reads the
 * source, decides whether it is a script or an archive, prepares the state shared with the init
 * stage and creates the bundle, which runs that stage. load_and_configure_local_test builds on it:
 * it merges the script's options with the other layers, parses the thresholds and derives the
 * final configuration. The order matters, because the options and the exported functions come from
 * the bundle, and thresholds are checked against the registry that the init stage filled. The
 * first failure ends the loading.
 */
#include "cli/test_loading.h"

#include <iterator>

#include "base/exit_code.h"
#include "base/message_format.h"
#include "cli/archive_format.h"
#include "config/consolidation.h"
#include "http/run_key_log.h"
#include "js/engine/module_resolver.h"
#include "js/modules/all_modules.h"
#include "js/run/loader_access.h"

namespace vexa::cli {

namespace {

// The URL of the folder holding the source: the base of its relative imports.
std::string parent_url(const std::string& url) {
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(0, slash + 1);
}

}  // namespace

base::Result<LoadedTest> load_local_test(GlobalState& state, const std::string& argument,
                                         config::RuntimeOptions runtime_options) {
  if (argument.empty()) return base::fail("vexa needs at least one argument to load the test");
  base::Logger& logger = *state.logger;
  auto pwd = state.get_working_directory();
  if (!pwd) return base::fail(pwd.error());

  LoadedTest test;
  test.source_root_path = argument;
  test.pwd = *pwd;
  test.runtime_options = std::move(runtime_options);
  test.file_systems = loader::make_local_file_system_table(state.file_system);

  logger.debug(base::format_message("Resolving and reading test '%s'...", argument));
  // Handed to read_source as a callback, so standard input is consumed only if that function asks
  // for it. A state without an input stream reads as empty text, not as an error.
  auto read_stdin = [&state]() -> base::Result<std::string> {
    if (state.stdin_stream == nullptr) return std::string();
    return std::string(std::istreambuf_iterator<char>(*state.stdin_stream), std::istreambuf_iterator<char>());
  };
  auto source = loader::read_source(logger, argument, test.pwd, test.file_systems, read_stdin);
  if (!source) return base::fail(source.error());
  test.source = std::move(*source);
  logger.debug(base::format_message("'%s' resolved to '%s' and successfully loaded %d bytes!", argument,
                                    test.source.url.to_string(), test.source.data.size()));

  logger.debug("Gathering vexa runtime options...");
  const std::string mode = test.runtime_options.compatibility_mode.value();
  if (mode == "experimental_enhanced") {
    logger.warning(base::format_message(
        "CompatibilityMode %q is deprecated. Types are stripped by default for `.ts` files. Please move to using %q "
        "instead as %q will be removed in the future",
        "experimental_enhanced", "base", "experimental_enhanced"));
  }
  // The deprecated mode above only earns a warning and is still parsed here; a mode that parsing
  // rejects ends the load before the test's shared state is made.
  auto compatibility_mode = config::parse_compatibility_mode(mode);
  if (!compatibility_mode) return base::fail(compatibility_mode.error());

  // The registry and the test status are held by unique_ptr, so the raw pointers to these two stay
  // good when the LoadedTest that owns them is moved.
  test.registry = std::make_unique<metrics::Registry>();
  test.builtin_metrics = metrics::register_builtin_metrics(*test.registry);
  test.test_status = std::make_unique<scheduler::TestStatus>();
  test.pre_init_state = std::make_unique<js::TestPreInitState>();
  test.pre_init_state->registry = test.registry.get();
  test.pre_init_state->builtin_metrics = &test.builtin_metrics;
  test.pre_init_state->logger = &logger;
  test.pre_init_state->test_status = test.test_status.get();
  test.pre_init_state->secrets_manager = state.secrets_manager;
  // The lambda keeps its own copy of the environment, so later changes to the state's map do not
  // reach the script. A missing variable gives no value, which differs from one set to empty text.
  test.pre_init_state->lookup_environment = [environment = state.environment](const std::string& name) {
    auto found = environment.find(name);
    return found == environment.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
  };

  std::string test_type = test.runtime_options.test_type.value();
  // An explicit type wins and the content is not examined; only an empty setting leads to
  // detection.
  if (test_type.empty()) {
    logger.debug("Detecting test type for...", {{"test_path", test.source.url.to_string()}});
    test_type = looks_like_archive(test.source.data) ? k_archive_test_type : k_js_test_type;
  }
  test.test_type = test_type;
  // Opened before the bundle is created, because the init stage may already make use of the shared
  // state this log belongs to.
  auto key_log = http::open_run_key_log(test.runtime_options.key_writer.value(), test.pwd, logger);
  if (!key_log) return base::fail(key_log.error());
  test.pre_init_state->tls_key_log = std::move(*key_log);
  test.compatibility_mode = *compatibility_mode;
  // The bundle's working directory is the main script's own directory (what `open` of a file module
  // resolves against), except for standard input, whose source carries the process's one.
  test.working_directory_url = test.source.pwd ? test.source.pwd->to_string() : parent_url(test.source.url.to_string());
  // Starts from the variables given for this run; the archive branch below replaces this with a
  // merged set.
  std::map<std::string, std::string> environment = test.runtime_options.env;
  std::optional<config::Options> archived_options;
  // The wording for a plain script; the archive branch swaps it so that a bundle error tells where
  // the script came from.
  std::string_view load_failure = "could not load JS test '%s'";
  if (test_type == k_archive_test_type) {
    logger.debug("Trying to load test as an archive bundle...");
    auto archive = read_archive(test.source.data);
    if (!archive) {
      // The inner wrap names the resolved URL and the outer one the argument as typed, so the
      // message shows both.
      return base::fail(base::Error::wrap(
          base::Error::wrap(archive.error(), base::format_message("could not load test archive bundle '%s'",
                                                                  test.source.url.to_string())),
          base::format_message("could not initialize '%s'", argument)));
    }
    logger.debug(base::format_message("Loaded test as an archive bundle with type '%s'!", archive->type));
    // An archive must hold a JS test. Its type is checked separately from test_type, which stays
    // "archive" for the loaded test.
    if (archive->type != k_js_test_type) {
      return base::fail(base::format_message("archive '%s' has an unsupported test type '%s'",
                                             test.source.url.to_string(), archive->type));
    }
    logger.debug("Evaluating JS from archive bundle...");
    // The archived mode replaces the one chosen for this run, so the script runs under the mode it
    // was archived with.
    auto archived_mode = config::validate_compatibility_mode(archive->compatibility_mode);
    if (!archived_mode) return base::fail(archived_mode.error());
    test.compatibility_mode = *archived_mode;
    // The run's own variables win over the archived ones.
    environment = archive->env;
    // With A=1 and B=2 archived and B=3 given for the run, the script sees A=1 and B=3.
    for (const auto& [name, value] : test.runtime_options.env) environment[name] = value;
    // Written back because the script runner later takes its environment from the runtime options;
    // without this, the VUs would lack the archived variables that the init stage saw.
    test.runtime_options.env = environment;
    // From here on the archive's own file systems are used, so imports and opened files come from
    // the archive and not from the local disk.
    test.file_systems = archive->file_systems;
    test.source = loader::SourceData{archive->data, archive->filename_url, std::nullopt};
    test.working_directory_url = archive->pwd_url.to_string();
    // The slash marks the URL as a folder, in line with what parent_url returns; relative
    // resolution would otherwise drop the last path segment.
    if (!test.working_directory_url.ends_with("/")) test.working_directory_url += "/";
    archived_options = std::move(archive->options);
    load_failure = "could not load JS from test archive bundle '%s'";
  } else if (test_type == k_js_test_type) {
    logger.debug("Trying to load as a JS test...");
  } else {
    return base::fail(
        base::format_message("unknown or unspecified test type '%s' for '%s'", test_type, test.source.url.to_string()));
  }

  // Read only now, since the archive branch may have replaced the source; the URL is then that of
  // the script within the archive.
  const std::string url = test.source.url.to_string();
  js::BundleSettings settings;
  settings.main_url = url;
  settings.working_directory_url = test.working_directory_url;
  settings.environment = environment;
  settings.compatibility_mode = test.compatibility_mode;
  settings.file_systems = test.file_systems;
  settings.logger = &logger;
  settings.pre_init_state = test.pre_init_state.get();
  settings.globals = js::modules::built_in_globals();
  // Relative imports start from the main script's folder. Standard input has no folder of its own,
  // so it uses the working directory instead.
  settings.resolver = std::make_shared<js::ModuleResolver>(
      logger, js::loader_source_access(logger, test.file_systems), js::modules::built_in_modules(),
      url == loader::k_stdin_url ? test.working_directory_url : parent_url(url),
      js::loader_source_map_loader(logger, test.file_systems));
  logger.debug(base::format_message("Initializing vexa runner for '%s' (%s)...", argument, url));
  auto bundle = js::Bundle::create(std::move(settings));
  if (!bundle) {
    base::Error error = base::Error::wrap(bundle.error(), base::format_message(load_failure, url));
    // The script error code is a fallback: a code already carried by the bundle's error is kept.
    return base::fail(base::Error::wrap(std::move(error).with_exit_code_if_none(base::ExitCode::script_error),
                                        base::format_message("could not initialize '%s'", argument)));
  }
  // An archive's options were consolidated when it was made; the script's are not read again.
  if (archived_options) (*bundle)->set_options(std::move(*archived_options));
  test.bundle = std::move(*bundle);
  logger.debug("Runner successfully initialized!");
  return test;
}

base::Result<std::map<std::string, metrics::Thresholds>> load_test_thresholds(const LoadedTest& test,
                                                                              const config::Options& options,
                                                                              base::Logger& logger) {
  logger.debug("Parsing thresholds and validating config...");
  const auto mode =
      test.runtime_options.no_thresholds.value() ? metrics::ThresholdsMode::skip : metrics::ThresholdsMode::run;
  // An absent thresholds option counts as an empty map. The registry must already hold the metrics
  // the script defines, so this comes after the bundle was created.
  return metrics::load_thresholds(options.thresholds.value_or(std::map<std::string, nlohmann::json>{}), *test.registry,
                                  mode);
}

base::Result<LoadedAndConfiguredTest> load_and_configure_local_test(GlobalState& state, const std::string& argument,
                                                                    config::RuntimeOptions runtime_options,
                                                                    const config::Config& command_line) {
  auto test = load_local_test(state, argument, std::move(runtime_options));
  if (!test) return base::fail(test.error());
  // The bundle moves along with the test, so from here it is reached through configured.test.
  LoadedAndConfiguredTest configured{std::move(*test), {}, {}};
  config::ConsolidationInputs inputs{*state.file_system,
                                     {state.flags.config_file_path, state.default_flags.config_file_path},
                                     state.environment,
                                     *state.logger};
  // The bundle supplies the script layer: the options exported by a script, or the consolidated
  // ones stored in an archive.
  auto consolidated = config::consolidate_config(inputs, command_line, configured.test.bundle->options());
  if (!consolidated) return base::fail(consolidated.error());
  // Copied and not moved, because deriving the configuration below still reads the same result.
  configured.consolidated = *consolidated;
  auto thresholds = load_test_thresholds(configured.test, configured.consolidated.options, *state.logger);
  if (!thresholds) return base::fail(thresholds.error());
  configured.thresholds = std::move(*thresholds);
  const js::Bundle& bundle = *configured.test.bundle;
  // The callback lets validation ask whether the script exports a callable function of a given
  // name. It refers to the bundle by reference, which suffices because it is needed only during
  // this call.
  auto derived = config::derive_and_validate_config(
      *consolidated, [&bundle](std::string_view name) { return bundle.callable_exports().contains(std::string(name)); },
      *state.logger);
  if (!derived) return base::fail(derived.error());
  configured.derived = std::move(*derived);
  return configured;
}

}  // namespace vexa::cli
