/*
 * Checks how settings from a configuration file, the script, the environment and the command line
 * merge into one Config, and how that Config then becomes validated scenarios. The consolidate
 * helper brings each layer into the form its real reader takes, with an in-memory file system and
 * parsed flags, and returns the merged result or the first error. Merging leaves shortcuts such as
 * duration as they are; derive_and_validate_config turns them into a scenario, so it has to run
 * second. The disk tests call the file reader and writer directly, without the other layers.
 */
#include "config/consolidation.h"

#include <gtest/gtest.h>

#include "base/memory_file_system.h"
#include "scenarios/constant_vus_config.h"
#include "support/recording_logger.h"
#include "unit/config/config_fixture.h"

namespace vexa::config {
namespace {

using test_support::Match;
using test_support::RecordingLogger;
using testing::ParsedCommandLine;

// Used both as the chosen path and as the default path. While the two are equal an absent file is
// accepted; a chosen path that differs from the default must exist.
constexpr const char* k_default_path = "/home/u/.config/vexa/config.json";

// The layers of one consolidation, each given as the user would write it.
struct Layers {
  std::string file_json;  // empty: no configuration file
  // Has to be valid JSON even when a test sets no script options, because it is parsed in each run
  // and nlohmann::json throws on empty text.
  std::string script_json = "{}";
  std::map<std::string, std::string> environment;
  std::vector<std::string> arguments;
};

// A bad flag value or script option comes back as a failed result, so callers assert on the result
// before they use it. Only a command line that CLI11 itself cannot parse is reported here, as a
// test failure.
base::Result<Config> consolidate(const Layers& layers, RecordingLogger& logger) {
  base::MemoryFileSystem file_system;
  if (!layers.file_json.empty()) {
    EXPECT_TRUE(file_system.write_file(k_default_path, layers.file_json));
  }
  ParsedCommandLine command_line(layers.arguments);
  EXPECT_EQ(command_line.parse_error, "");
  auto cli = command_line.config_flags.read(command_line.option_flags);
  if (!cli) return base::fail(cli.error());
  Options script;
  auto script_json = nlohmann::json::parse(layers.script_json);
  // Unknown script keys are ignored here, whereas the configuration file reader refuses them, as
  // the "vuss" case below shows.
  if (auto read = read_options_json(script, script_json, UnknownKeys::ignore); !read) return base::fail(read.error());
  ConsolidationInputs inputs{file_system, {k_default_path, k_default_path}, layers.environment, logger};
  return consolidate_config(inputs, *cli, script);
}

// The same option set in every combination of layers: the highest layer that set it wins, and a
// layer that leaves it unset never overrides a lower one.
TEST(Consolidation, PrecedenceOfEveryLayerCombination) {
  // Each bit of the mask switches one layer on: 1 the file, 2 the script, 4 the environment, 8 the
  // command line. The tests of the bits run from the lowest layer to the highest, so the last
  // assignment to expected is the winner. Mask 6 sets the script and the environment: expected
  // becomes 3, then 4.
  for (int mask = 0; mask < 16; ++mask) {
    Layers layers;
    // With mask 0 no layer sets the option, so value() gives the default of 1 while valid() stays
    // false.
    std::int64_t expected = 1;
    bool expected_valid = false;
    // The commas join the assignments into one statement, so the if governs all three; semicolons
    // in their place would change expected for every mask.
    if (mask & 1) layers.file_json = R"({"vus": 2})", expected = 2, expected_valid = true;
    if (mask & 2) layers.script_json = R"({"vus": 3})", expected = 3, expected_valid = true;
    if (mask & 4) layers.environment["VEXA_VUS"] = "4", expected = 4, expected_valid = true;
    if (mask & 8) layers.arguments = {"--vus", "5"}, expected = 5, expected_valid = true;
    RecordingLogger logger;
    auto config = consolidate(layers, logger);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->options.vus.value(), expected) << "layers " << mask;
    EXPECT_EQ(config->options.vus.valid(), expected_valid) << "layers " << mask;
  }
}

// Options of different layers combine: each survives upper layers that do not set it.
TEST(Consolidation, LowerLayersSurvive) {
  RecordingLogger logger;
  // Only userAgent is set twice, in the file and in the script, and the script wins. The file's
  // maxRedirects still survives, which shows that the merge works option by option and not by
  // replacing a whole layer.
  auto config = consolidate({.file_json = R"({"maxRedirects": 3, "userAgent": "file"})",
                             .script_json = R"({"batch": 7, "userAgent": "script"})",
                             .environment = {{"VEXA_BATCH_PER_HOST", "2"}, {"VEXA_NO_SETUP", "true"}},
                             .arguments = {"--throw"}},
                            logger);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  const Options& options = config->options;
  EXPECT_EQ(options.max_redirects.value(), 3);
  EXPECT_EQ(options.user_agent.value(), "script");
  EXPECT_EQ(options.batch.value(), 7);
  EXPECT_EQ(options.batch_per_host.value(), 2);
  EXPECT_TRUE(options.no_setup.value());
  EXPECT_TRUE(options.throw_errors.value());
  // Defaults fill in without being specified.
  EXPECT_FALSE(options.rps.valid());
  // value() and valid() answer different questions: the first gives the default of 60 seconds, the
  // second tells that no layer asked for it.
  EXPECT_EQ(options.setup_timeout.value(), std::chrono::seconds(60));
  EXPECT_FALSE(options.setup_timeout.valid());
  EXPECT_EQ(*options.system_tags, metrics::SystemTagSet::default_set());
  EXPECT_EQ(options.summary_trend_stats->size(), 6u);
}

// A higher layer that shapes the load replaces the lower layer's shaping, with the warning naming it.
TEST(Consolidation, ShapingIsReplacedWhole) {
  RecordingLogger logger;
  auto config = consolidate(
      {.script_json = R"({"scenarios": {"s": {"executor": "shared-iterations"}}})", .arguments = {"--duration", "10s"}},
      logger);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_TRUE(logger.has(Match::part, "\"cli\" level configuration overrode scenarios configuration entirely"));
  // The script's scenario "s" is gone, not merged with the duration. The "default" scenario
  // appears only after the derivation below.
  EXPECT_FALSE(config->options.scenarios.has_value());

  // The callback tells whether the script exports a function. It accepts any name here, so the
  // outcome depends on the load options alone.
  auto derived = derive_and_validate_config(
      *config, [](std::string_view) { return true; }, logger);
  ASSERT_TRUE(derived.has_value()) << derived.error().message();
  ASSERT_EQ(derived->options.scenarios->size(), 1u);
  EXPECT_EQ(derived->options.scenarios->at("default")->get_type(), "constant-vus");

  RecordingLogger second_logger;
  // Replacement also works between two shortcuts. The environment's duration ranks above the
  // script's iterations, so the 10 iterations are cleared and the derivation yields constant VUs
  // for one minute instead of an iteration executor.
  auto mixed =
      consolidate({.script_json = R"({"iterations": 10})", .environment = {{"VEXA_DURATION", "1m"}}}, second_logger);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_FALSE(mixed->options.iterations.valid());
  auto derived_mixed = derive_and_validate_config(
      *mixed, [](std::string_view) { return true; }, second_logger);
  ASSERT_TRUE(derived_mixed.has_value()) << derived_mixed.error().message();
  // The map holds scenarios by their base type, so the cast is needed to reach the duration; a
  // different executor would give a null pointer, which the assertion below catches before it is
  // dereferenced.
  auto constant =
      std::dynamic_pointer_cast<const scenarios::ConstantVusConfig>(derived_mixed->options.scenarios->at("default"));
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->duration.value(), std::chrono::minutes(1));
}

// Bad configuration files: a named file that is missing, malformed JSON, an unknown key; all 104.
TEST(Consolidation, ConfigurationFileProblems) {
  base::MemoryFileSystem file_system;
  // The file system is still empty, so this is the accepted case: nothing at the default path
  // reads as a configuration without settings.
  EXPECT_TRUE(read_disk_config(file_system, {k_default_path, k_default_path}).has_value());

  auto missing = read_disk_config(file_system, {"/elsewhere/config.json", k_default_path});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().exit_code(), base::ExitCode::bad_config);
  EXPECT_TRUE(
      missing.error().message().starts_with("failed to load the configuration file from the local file system: "));

  struct Case {
    std::string text;
    std::string message;
  };
  // The cases are text cut off in mid-object, a misspelled key, a value of the wrong type and an
  // executor that does not exist inside a scenario.
  for (const Case& test_case : std::vector<Case>{{"{\"vus\": ", "couldn't parse the configuration from"},
                                                 {R"({"vuss": 3})", "json: unknown field \"vuss\""},
                                                 {R"({"duration": true})", "'true' is not a valid duration value"},
                                                 {R"({"scenarios": {"a": {"executor": "nope"}}})", "nope"}}) {
    // Each case overwrites the same path, so the read sees only the text of the current case.
    ASSERT_TRUE(file_system.write_file(k_default_path, test_case.text));
    auto read = read_disk_config(file_system, {k_default_path, k_default_path});
    ASSERT_FALSE(read.has_value()) << test_case.text;
    EXPECT_EQ(read.error().exit_code(), base::ExitCode::bad_config);
    EXPECT_NE(read.error().message().find(test_case.message), std::string::npos) << read.error().message();
  }
}

// A configuration written to disk reads back the same, and only its owner may read it.
TEST(Consolidation, WrittenConfigurationReadsBack) {
  base::MemoryFileSystem file_system;
  Config config;
  config.options.vus = base::NullInt::of(12);
  config.options.duration = base::NullDuration::of(std::chrono::seconds(90));
  config.options.run_tags = {{"team", "core"}};
  config.out = {"json=out.json"};
  config.collectors = {{"cloud", nlohmann::json{{"token", "t"}}}};
  ASSERT_TRUE(write_disk_config(file_system, "/cfg/vexa/config.json", config));
  auto text = file_system.read_file("/cfg/vexa/config.json");
  ASSERT_TRUE(text.has_value());
  // Durations are stored as readable text, 90 seconds as "1m30s", and the reader has to turn that
  // back into the same duration.
  EXPECT_NE(text->find("\"duration\": \"1m30s\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"vus\": 12"), std::string::npos);
  // This path differs from the default one, so a file that was not written would fail the read
  // instead of passing as an empty configuration.
  auto read = read_disk_config(file_system, {"/cfg/vexa/config.json", k_default_path});
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->options.vus, config.options.vus);
  EXPECT_EQ(read->options.duration, config.options.duration);
  EXPECT_EQ(read->options.run_tags, config.options.run_tags);
  EXPECT_EQ(read->out, config.out);
  EXPECT_EQ(read->collectors, config.collectors);
}

// The shortcut options' conflicts and the fallback to one iteration in one VU.
TEST(Derivation, ShortcutsBecomeOneScenario) {
  struct Case {
    std::string script_json;
    // Holds the executor type when the derivation succeeds and a part of the error message when it
    // fails.
    std::string expected_type_or_error;
    std::string warning;
  };
  // Being set counts, not being non-empty: an empty stages list still conflicts with duration, and
  // empty scenarios with iterations. Alone, an empty value gives a warning and falls back to
  // per-vu-iterations. A vus of 3 without duration, iterations or stages takes the same fallback
  // and is reported as ignored.
  const std::vector<Case> cases = {
      {R"({"iterations": 5, "stages": [{"duration": "1s", "target": 1}]})",
       "using `iterations` and `stages` options simultaneously is not allowed", ""},
      {R"({"iterations": 5, "scenarios": {}})",
       "using `iterations` and `scenarios` options simultaneously is not allowed", ""},
      {R"({"duration": "5s", "stages": []})", "using `duration` and `stages` options simultaneously is not allowed",
       ""},
      {R"({"duration": "0s"})", "must be more than 0", ""},
      {R"({"stages": [{"duration": "1s", "target": 1}], "scenarios": {}})",
       "using `stages` and `scenarios` options simultaneously is not allowed", ""},
      {R"({"iterations": 5, "vus": 2})", "shared-iterations", ""},
      {R"({"stages": [{"duration": "1s", "target": 1}]})", "ramping-vus", ""},
      {R"({})", "per-vu-iterations", ""},
      {R"({"vus": 3})", "per-vu-iterations", "`vus=3` option will be ignored"},
      {R"({"stages": []})", "per-vu-iterations", "`stages` was explicitly set to an empty value"},
      {R"({"scenarios": {}})", "per-vu-iterations", "`scenarios` was explicitly set to an empty value"},
  };
  for (const auto& test_case : cases) {
    Config config;
    // Refusing unknown keys makes a typo in a case fail the test instead of quietly testing other
    // options.
    ASSERT_TRUE(read_options_json(config.options, nlohmann::json::parse(test_case.script_json), UnknownKeys::refuse));
    RecordingLogger logger;
    auto derived = derive_and_validate_config(
        config, [](std::string_view) { return true; }, logger);
    // A case with the wrong outcome fails in either branch, since an executor type never equals an
    // error text and no error text here contains a bare type name.
    if (derived) {
      EXPECT_EQ(derived->options.scenarios->at("default")->get_type(), test_case.expected_type_or_error)
          << test_case.script_json;
    } else {
      EXPECT_NE(derived.error().message().find(test_case.expected_type_or_error), std::string::npos)
          << derived.error().message();
      EXPECT_EQ(derived.error().exit_code(), base::ExitCode::bad_config);
    }
    // An empty warning means that nothing at all may be logged, which covers the refused cases
    // too.
    if (test_case.warning.empty()) {
      EXPECT_TRUE(logger.lines().empty()) << test_case.script_json;
    } else {
      EXPECT_TRUE(logger.has(Match::part, test_case.warning)) << test_case.script_json;
    }
  }
}

// Validation collects every problem into one message, including functions the script lacks.
TEST(Derivation, ValidationListsEveryProblem) {
  Config config;
  // Reading accepts the negative timeout, and only the validation step refuses it. That lets it be
  // reported together with the scenario's problem.
  ASSERT_TRUE(read_options_json(config.options, nlohmann::json::parse(R"({"setupTimeout": "-1s", "scenarios": {
                                    "a": {"executor": "constant-vus", "duration": "10s", "exec": "missing"}}})"),
                                UnknownKeys::refuse));
  RecordingLogger logger;
  // Only "default" counts as exported, so the scenario's exec of "missing" has no function to run.
  auto derived = derive_and_validate_config(
      config, [](std::string_view name) { return name == "default"; }, logger);
  ASSERT_FALSE(derived.has_value());
  // The whole text is compared, so the order is fixed as well: the general option first, then the
  // executor, each on its own indented line.
  EXPECT_EQ(derived.error().message(),
            "There were problems with the specified script configuration:\n"
            "\t- setupTimeout must be positive\n"
            "\t- executor a: function 'missing' not found in exports");
  EXPECT_EQ(derived.error().exit_code(), base::ExitCode::bad_config);
}

}  // namespace
}  // namespace vexa::config
