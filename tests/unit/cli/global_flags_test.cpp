/*
 * Checks the values global flags hold before the command line is parsed: defaults derived from two
 * directories, overrides from environment variables, and a scan of the raw arguments for verbose.
 * Each case goes through flags_from, which feeds the defaults into the environment step. The last
 * test covers the boolean spellings separately.
 */
#include "cli/global_flags.h"

#include <gtest/gtest.h>

#include "base/boolean_text.h"

namespace vexa::cli {
namespace {

// The directories are fixed so that tests can compare whole paths, and the default arguments hold
// just the program name, leaving the verbose scan nothing to find.
GlobalFlags flags_from(const Environment& environment, const std::vector<std::string>& arguments = {"vexa"}) {
  return global_flags_from_environment(default_global_flags("/home/u/.config", "/home/u/.cache"), environment,
                                       arguments);
}

// The defaults place the configuration file and the build cache under the user's directories.
TEST(GlobalFlags, Defaults) {
  GlobalFlags flags = flags_from({});
  EXPECT_EQ(flags.config_file_path, "/home/u/.config/vexa/config.json");
  EXPECT_EQ(flags.binary_cache, "/home/u/.cache/vexa/builds");
  EXPECT_EQ(flags.address, "localhost:6565");
  EXPECT_EQ(flags.log_output, "stderr");
  EXPECT_TRUE(flags.auto_extension_resolution);
  EXPECT_FALSE(flags.no_color);
}

// Each environment override, including the odd rules for the two colour variables and booleans.
TEST(GlobalFlags, EnvironmentOverrides) {
  struct Case {
    Environment environment;
    bool no_color;
    bool auto_resolution;
  };
  // Both flags are checked for each row, so a row also shows that its variable leaves the other
  // flag at its default. An empty VEXA_NO_COLOR changes nothing, while NO_COLOR counts even when
  // empty; "maybe" is no boolean, so the default true remains.
  const std::vector<Case> cases = {
      {{{"VEXA_NO_COLOR", ""}}, false, true},
      {{{"VEXA_NO_COLOR", "1"}}, true, true},
      {{{"NO_COLOR", ""}}, true, true},
      {{{"VEXA_AUTO_EXTENSION_RESOLUTION", "maybe"}}, false, true},
      {{{"VEXA_AUTO_EXTENSION_RESOLUTION", "False"}}, false, false},
      {{{"VEXA_AUTO_EXTENSION_RESOLUTION", "0"}}, false, false},
  };
  for (const auto& test_case : cases) {
    GlobalFlags flags = flags_from(test_case.environment);
    // The failure text names the row's variable, which requires a non-empty environment in every
    // row.
    EXPECT_EQ(flags.no_color, test_case.no_color) << test_case.environment.begin()->first;
    EXPECT_EQ(flags.auto_extension_resolution, test_case.auto_resolution) << test_case.environment.begin()->first;
  }

  GlobalFlags flags = flags_from({{"VEXA_CONFIG", "/tmp/c.json"},
                                  {"VEXA_LOG_OUTPUT", "none"},
                                  {"VEXA_LOG_FORMAT", "json"},
                                  {"VEXA_SECRET_SOURCE", "file=a.txt"},
                                  {"VEXA_PROFILING_ENABLED", ""}});
  EXPECT_EQ(flags.config_file_path, "/tmp/c.json");
  EXPECT_EQ(flags.log_output, "none");
  EXPECT_EQ(flags.log_format, "json");
  // The single variable becomes a one-element list, and the "=" inside its value is kept.
  EXPECT_EQ(flags.secret_source, std::vector<std::string>{"file=a.txt"});
  EXPECT_TRUE(flags.profiling_enabled);
}

// "-v" anywhere in the arguments turns on verbose logging before the flags are parsed.
TEST(GlobalFlags, VerbosePrescan) {
  EXPECT_TRUE(flags_from({}, {"vexa", "run", "script.js", "-v"}).verbose);
  EXPECT_TRUE(flags_from({}, {"vexa", "--verbose", "run"}).verbose);
  // The scan matches whole arguments, so "-vx" does not count as "-v".
  EXPECT_FALSE(flags_from({}, {"vexa", "run", "-vx"}).verbose);
}

// The boolean text forms.
TEST(GlobalFlags, BooleanText) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_EQ(base::parse_boolean_text(text), true) << text;
  // An empty optional does not equal false, so text that fails to parse cannot pass here.
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(base::parse_boolean_text(text), false) << text;
  for (const char* text : {"", "yes", "tRUE", "maybe"}) EXPECT_EQ(base::parse_boolean_text(text), std::nullopt) << text;
}

}  // namespace
}  // namespace vexa::cli
