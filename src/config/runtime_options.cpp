/*
 * Turns the runtime flags and the environment into one RuntimeOptions value. add_to() binds the
 * flags to members and stores the option handles by name; after the command line is parsed, read()
 * uses those handles to tell a given flag from a default. A setting with both sources takes the
 * flag first, then its VEXA_ variable, then a default marked as unspecified. The environment also
 * serves a second purpose: it can be copied into the variables the script sees, with the --env
 * pairs laid on top. The first invalid value ends the read with an error.
 */
#include "config/runtime_options.h"

#include <CLI/CLI.hpp>
#include <regex>

#include "base/boolean_text.h"
#include "base/message_format.h"
#include "config/compatibility_mode.h"
#include "config/flags.h"

namespace vexa::config {

namespace {

// Reads a boolean environment variable; an unreadable value is an error even when a flag wins.
base::Result<std::optional<bool>> boolean_from_environment(const Environment& environment, const char* name) {
  auto found = environment.find(name);
  // An absent variable is a success with an empty optional, which the caller can tell apart from a
  // variable that says false.
  if (found == environment.end()) return std::optional<bool>();
  const std::string& text = found->second;
  if (auto parsed = base::parse_boolean_text(text)) return std::optional<bool>(*parsed);
  return base::fail(base::format_message("env var '%s' is not a valid boolean value: %w", name,
                                         base::Error(base::format_message("parsing %q: invalid syntax", text))));
}

// Returns a pointer into the environment map, or null when the variable is absent. It stays usable
// only as long as that map entry does.
const std::string* lookup(const Environment& environment, const char* name) {
  auto found = environment.find(name);
  return found == environment.end() ? nullptr : &found->second;
}

}  // namespace

// The flag's variable starts from the stored default, so the default must be declared before it in
// the class: members are initialised in declaration order.
RuntimeOptionFlags::RuntimeOptionFlags(SystemEnvironment default_include_system_env_vars)
    : m_include_system_env_vars_default(default_include_system_env_vars == SystemEnvironment::included),
      m_include_system_env_vars(m_include_system_env_vars_default) {}

// The names used as keys here must match those that read() passes to given(). The command keeps
// references to the members, so this object has to outlive the parsing.
void RuntimeOptionFlags::add_to(CLI::App& command) {
  m_options["type"] = add_text_flag(command, "-t,--type", m_test_type, "override test type, \"js\" or \"archive\"", "");
  m_options["include-system-env-vars"] = add_bool_flag(command, "--include-system-env-vars", m_include_system_env_vars,
                                                       "pass the real system environment variables to the runtime");
  // Changes only the default shown in the help text; the value itself was set in the constructor.
  if (m_include_system_env_vars_default) m_options["include-system-env-vars"]->default_str("true");
  m_options["compatibility-mode"] = add_text_flag(
      command, "--compatibility-mode", m_compatibility_mode,
      "JavaScript compiler compatibility mode, \"extended\" or \"base\" (base: the plain ECMAScript engine with "
      "ES6+ support; extended: base plus \"global\" as an alias of \"globalThis\")",
      "extended");
  m_options["env"] =
      add_text_list_flag(command, "-e,--env", m_env, "add/override environment variable with `VAR=value`");
  m_options["no-thresholds"] = add_bool_flag(command, "--no-thresholds", m_no_thresholds, "don't run thresholds");
  m_options["summary-mode"] =
      add_text_flag(command, "--summary-mode", m_summary_mode,
                    "determine the summary mode, \"compact\", \"full\" or \"disabled\"", "compact");
  m_options["summary-export"] = add_text_flag(command, "--summary-export", m_summary_export,
                                              "output the end-of-test summary report to JSON file", "");
  m_options["traces-output"] =
      add_text_flag(command, "--traces-output", m_traces_output,
                    "set the output for vexa traces, possible values are none,otel[=host:port]", "none");
  m_options["new-machine-readable-summary"] =
      add_bool_flag(command, "--new-machine-readable-summary", m_new_machine_readable_summary,
                    "enables the new machine-readable summary, which is used for summary exports and as "
                    "handleSummary() argument");
}

// A name that was never registered counts as not given, so a mistyped name causes no error and the
// flag is simply ignored.
bool RuntimeOptionFlags::given(const std::string& name) const {
  auto found = m_options.find(name);
  return found != m_options.end() && option_given(found->second);
}

base::Result<RuntimeOptions> RuntimeOptionFlags::read(const Environment& environment) const {
  RuntimeOptions options;
  // An empty variable counts as found and yields a specified empty text. With
  // VEXA_SUMMARY_MODE=full and no flag the mode is "full"; adding --summary-mode compact makes it
  // "compact".
  auto text_option = [&](const std::string& flag, const std::string& value, const std::string& default_value,
                         const char* variable) {
    if (given(flag)) return base::NullString::of(value);
    if (auto found = lookup(environment, variable)) return base::NullString::of(*found);
    return base::NullString::unset(default_value);
  };
  options.test_type = text_option("type", m_test_type, "", "VEXA_TYPE");
  options.compatibility_mode =
      text_option("compatibility-mode", m_compatibility_mode, "extended", "VEXA_COMPATIBILITY_MODE");
  // Checks the resolved value, so a bad mode is refused whether it came from the flag or the
  // variable.
  if (auto mode = validate_compatibility_mode(options.compatibility_mode.value()); !mode) {
    return base::fail(mode.error());
  }

  auto boolean_option = [&](const std::string& flag, bool value, bool default_value,
                            const char* variable) -> base::Result<base::NullBool> {
    // Must come before the test of the flag, since otherwise a given flag would hide an unreadable
    // variable.
    auto from_environment = boolean_from_environment(environment, variable);
    if (!from_environment) return base::fail(from_environment.error());
    if (given(flag)) return base::NullBool::of(value);
    // The first star opens the Result and the second the optional. A variable that says false is
    // therefore still a specified value and does not fall through to the default.
    if (*from_environment) return base::NullBool::of(**from_environment);
    return base::NullBool::unset(default_value);
  };
  auto include = boolean_option("include-system-env-vars", m_include_system_env_vars, m_include_system_env_vars_default,
                                "VEXA_INCLUDE_SYSTEM_ENV_VARS");
  if (!include) return base::fail(include.error());
  options.include_system_env_vars = *include;
  auto no_thresholds = boolean_option("no-thresholds", m_no_thresholds, false, "VEXA_NO_THRESHOLDS");
  if (!no_thresholds) return base::fail(no_thresholds.error());
  options.no_thresholds = *no_thresholds;

  options.summary_mode = text_option("summary-mode", m_summary_mode, "compact", "VEXA_SUMMARY_MODE");
  const std::string& mode = options.summary_mode.value();
  // Empty text is let through as well as the three named modes. The comparison is case-sensitive,
  // so "Full" is refused.
  if (!mode.empty() && mode != "compact" && mode != "full" && mode != "disabled") {
    return base::fail("invalid summary mode");
  }
  options.summary_export = text_option("summary-export", m_summary_export, "", "VEXA_SUMMARY_EXPORT");
  auto new_summary = boolean_option("new-machine-readable-summary", m_new_machine_readable_summary, false,
                                    "VEXA_NEW_MACHINE_READABLE_SUMMARY");
  if (!new_summary) return base::fail(new_summary.error());
  options.new_machine_readable_summary = *new_summary;
  // Has no flag, so the variable alone decides; without it the field keeps its initial state.
  if (auto found = lookup(environment, "SSLKEYLOGFILE")) options.key_writer = base::NullString::of(*found);
  options.traces_output = text_option("traces-output", m_traces_output, "none", "VEXA_TRACES_OUTPUT");

  // Has to precede the loop below, so that --env pairs override system variables of the same name.
  // When system variables are not included, the map receives just those pairs.
  if (options.include_system_env_vars.value()) options.env = environment;
  // Static, so the pattern is compiled once and not on every call.
  static const std::regex k_variable_name("^[a-zA-Z_][a-zA-Z0-9_]*$");
  for (const std::string& pair : m_env) {
    // Splits at the first equals sign: "A=b=c" gives A the value "b=c". Without one, find()
    // returns npos, substr() takes the whole text as the name and the value is empty.
    auto equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    // Refuses an empty name, as in "=x", and names such as "1A" or "A-B". The pairs are checked
    // here, while names copied from the system environment are not.
    if (!std::regex_match(name, k_variable_name)) {
      return base::fail(base::format_message("invalid environment variable name '%s'", name));
    }
    // Assignment overwrites, so when a name is repeated the last pair wins.
    options.env[name] = value;
  }
  return options;
}

}  // namespace vexa::config
