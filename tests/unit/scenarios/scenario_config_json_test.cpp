/*
 * Checks how scenario settings travel between JSON, typed executor configs and back, including
 * defaults, unset marks and error texts. Most tests feed a JSON object keyed by scenario name to
 * the reader, where the executor field selects the concrete config type, and then inspect that
 * type or the refusal message. A field can report a usable default while still counting as unset,
 * and the writing test relies on this to put null where nothing was given. The remaining tests
 * cover stages in command-line form, default constructors, the registry that maps type names to
 * constructors, and conflict errors.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scenarios/constant_arrival_rate_config.h"
#include "scenarios/constant_vus_config.h"
#include "scenarios/execution_conflict_error.h"
#include "scenarios/executor_config_registry.h"
#include "scenarios/per_vu_iterations_config.h"
#include "scenarios/ramping_arrival_rate_config.h"
#include "scenarios/ramping_vus_config.h"
#include "scenarios/scenario_configs.h"
#include "scenarios/shared_iterations_config.h"

namespace vexa::scenarios {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Looks up a scenario by name and returns it as the concrete type the test expects. The reference
// points into the given collection, so that collection must outlive it.
template <typename Config>
const Config& only_scenario(const ScenarioConfigs& configs, const std::string& name) {
  // The pointer form of the cast yields null on a mismatch, which lets the exception name the
  // scenario.
  const auto* config = dynamic_cast<const Config*>(configs.at(name).get());
  if (config == nullptr) throw std::runtime_error("scenario " + name + " has another type");
  return *config;
}

// Each executor type reads from its minimal JSON with every default filled in and unset marks kept.
TEST(ScenarioConfigJsonTest, ReadsEveryTypeWithDefaults) {
  base::Result<ScenarioConfigs> configs = scenario_configs_from_json(json::parse(R"({
    "shared": {"executor": "shared-iterations"},
    "per_vu": {"executor": "per-vu-iterations", "vus": 3},
    "constant": {"executor": "constant-vus", "duration": "1m"},
    "ramping": {"executor": "ramping-vus", "stages": [{"duration": "10s", "target": 5}]},
    "rate": {"executor": "constant-arrival-rate", "rate": 10, "duration": 60000, "preAllocatedVUs": 20},
    "ramping_rate": {"executor": "ramping-arrival-rate", "stages": [{"duration": "1m", "target": 50}],
                     "preAllocatedVUs": 5, "maxVUs": 10, "exec": "api", "tags": {"kind": "api"},
                     "env": {"HOST": "localhost"}, "startTime": "30s", "options": {"browser": {"type": "chromium"}}}
  })"));
  // The test stops here on failure, since everything below dereferences the collection.
  ASSERT_TRUE(configs.has_value()) << configs.error().message();
  ASSERT_EQ(configs->size(), 6u);

  const auto& shared = only_scenario<SharedIterationsConfig>(*configs, "shared");
  EXPECT_EQ(shared.get_name(), "shared");
  EXPECT_EQ(shared.get_type(), "shared-iterations");
  // value() gives the default of 1 while valid() stays false, so later code can tell a default
  // from a 1 that the user wrote.
  EXPECT_EQ(shared.vus.value(), 1);
  EXPECT_FALSE(shared.vus.valid());
  EXPECT_EQ(shared.iterations.value(), 1);
  EXPECT_EQ(shared.max_duration.value(), 10min);
  EXPECT_EQ(shared.get_graceful_stop(), 30s);
  EXPECT_EQ(shared.get_start_time(), 0s);
  EXPECT_EQ(shared.get_exec(), "default");
  EXPECT_FALSE(shared.get_scenario_options().has_value());

  const auto& per_vu = only_scenario<PerVuIterationsConfig>(*configs, "per_vu");
  // The value came from the input, so it is compared with a set value of 3 and not just with the
  // number.
  EXPECT_EQ(per_vu.vus, base::NullInt::of(3));
  EXPECT_EQ(per_vu.iterations.value(), 1);

  const auto& constant = only_scenario<ConstantVusConfig>(*configs, "constant");
  EXPECT_EQ(constant.duration, base::NullDuration::of(1min));
  EXPECT_EQ(constant.vus.value(), 1);

  const auto& ramping = only_scenario<RampingVusConfig>(*configs, "ramping");
  EXPECT_EQ(ramping.start_vus.value(), 1);
  EXPECT_EQ(ramping.graceful_ramp_down.value(), 30s);
  ASSERT_EQ(ramping.stages.size(), 1u);
  EXPECT_EQ(ramping.stages[0], (Stage{base::NullDuration::of(10s), base::NullInt::of(5)}));

  const auto& rate = only_scenario<ConstantArrivalRateConfig>(*configs, "rate");
  EXPECT_EQ(rate.rate, base::NullInt::of(10));
  EXPECT_EQ(rate.time_unit.value(), 1s);
  // A bare JSON number is a duration in milliseconds: 60000 reads as one minute.
  EXPECT_EQ(rate.duration.value(), 1min);
  // With maxVUs left out, the limit falls back to the 20 preallocated VUs. The field reports 20
  // too but stays unset.
  EXPECT_EQ(rate.effective_max_vus(), 20);
  EXPECT_EQ(rate.max_vus.value(), 20);
  EXPECT_FALSE(rate.max_vus.valid());

  const auto& ramping_rate = only_scenario<RampingArrivalRateConfig>(*configs, "ramping_rate");
  EXPECT_EQ(ramping_rate.start_rate.value(), 0);
  // An explicit maxVUs of 10 wins over the 5 preallocated VUs.
  EXPECT_EQ(ramping_rate.effective_max_vus(), 10);
  EXPECT_EQ(ramping_rate.get_exec(), "api");
  EXPECT_EQ(ramping_rate.get_tags().at("kind"), "api");
  EXPECT_EQ(ramping_rate.get_env().at("HOST"), "localhost");
  EXPECT_EQ(ramping_rate.get_start_time(), 30s);
  ASSERT_TRUE(ramping_rate.get_scenario_options().has_value());
  // The browser options are kept as raw JSON, so they are compared as a JSON value.
  EXPECT_EQ(ramping_rate.get_scenario_options()->browser, json::parse(R"({"type": "chromium"})"));
}

// Written JSON names the type, writes unset values as null and durations as text, and reads back the same.
TEST(ScenarioConfigJsonTest, WritesAndReadsBack) {
  // Scenario "a" mixes an explicit zero for startVUs with a null stage duration, so a reader or
  // writer that confuses zero with unset fails below.
  const json input = json::parse(R"({
    "a": {"executor": "ramping-vus", "startVUs": 0, "gracefulStop": "1m30s",
          "stages": [{"duration": "10s", "target": 5}, {"duration": null, "target": 0}]},
    "b": {"executor": "constant-arrival-rate", "rate": 10, "duration": "1m", "preAllocatedVUs": 20,
          "options": {"browser": {"type": "chromium"}}}
  })");
  const ScenarioConfigs configs = scenario_configs_from_json(input).value();
  const json written = scenario_configs_to_json(configs);
  // The whole object is compared, so an added, missing or renamed key fails. Unset fields appear
  // as null, startVUs keeps its 0, and the stage without a duration keeps its null.
  EXPECT_EQ(written["a"], json::parse(R"({"executor": "ramping-vus", "startTime": null, "gracefulStop": "1m30s",
      "env": null, "exec": null, "tags": null, "startVUs": 0, "gracefulRampDown": null,
      "stages": [{"duration": "10s", "target": 5}, {"duration": null, "target": 0}]})"));
  // The fallback to the preallocated VUs is not written out; storing 20 here would turn a default
  // into a user setting on the next read.
  EXPECT_EQ(written["b"]["maxVUs"], nullptr);
  // Durations are written in a normal form, so 1m comes back as 1m0s.
  EXPECT_EQ(written["b"]["duration"], "1m0s");
  EXPECT_EQ(written["b"]["options"], json::parse(R"({"browser": {"type": "chromium"}})"));
  // Unlike the other unset fields, absent options are left out altogether and not written as null.
  EXPECT_FALSE(written["a"].contains("options"));

  // Reading the output again must give the same JSON, which holds only if the written nulls are
  // read as unset and the duration text is accepted.
  const ScenarioConfigs reread = scenario_configs_from_json(written).value();
  EXPECT_EQ(scenario_configs_to_json(reread), written);
  const auto& ramping = only_scenario<RampingVusConfig>(reread, "a");
  // Comparing JSON alone could hide a fault shared by reader and writer, so two fields are also
  // checked on the typed config.
  EXPECT_FALSE(ramping.stages[1].duration.valid());
  EXPECT_EQ(ramping.get_graceful_stop(), 90s);
}

// Reading stops at the first bad entry with a message naming the problem.
TEST(ScenarioConfigJsonTest, RefusesBadEntries) {
  struct Case {
    std::string input;
    std::string message;
  };
  // Each input holds one mistake, so the expected message does not depend on which entry is read
  // first. Nested problems gain one prefix per level: a number under env names "env", then "A",
  // then the value. The offending value is quoted as JSON text, which is why the string ten
  // appears inside both single and double quotes. A missing executor and an empty one share a
  // message.
  const std::vector<Case> cases = {
      {R"({"s": {"executor": "constant-vus", "vu": 10, "duration": "1m"}})", R"(json: unknown field "vu")"},
      {R"({"s": {"vus": 10}})", "scenario 's' doesn't have a specified executor type"},
      {R"({"s": {"executor": ""}})", "scenario 's' doesn't have a specified executor type"},
      {R"({"s": {"executor": "constant-speed"}})", "unknown executor type 'constant-speed'"},
      {R"({"s": {"executor": "constant-vus", "vus": "ten"}})",
       R"(invalid value for "vus": '"ten"' is not a valid integer value)"},
      {R"({"s": {"executor": "constant-vus", "duration": true}})",
       R"(invalid value for "duration": 'true' is not a valid duration value)"},
      {R"({"s": {"executor": "ramping-vus", "stages": [{"duration": "1s", "target": 1, "vus": 2}]}})",
       R"(invalid value for "stages": json: unknown field "vus")"},
      {R"({"s": {"executor": "shared-iterations", "options": {"browsr": {}}}})",
       R"(invalid value for "options": json: unknown field "browsr")"},
      {R"({"s": {"executor": "shared-iterations", "env": {"A": 1}}})",
       R"(invalid value for "env": invalid value for "A": '1' is not a valid text)"},
      {R"({"s": 5})", "scenario 's' must be an object"},
  };
  for (const Case& test : cases) {
    base::Result<ScenarioConfigs> configs = scenario_configs_from_json(json::parse(test.input));
    // Stops before the error is read from a result that unexpectedly holds configs.
    ASSERT_FALSE(configs.has_value()) << test.input;
    EXPECT_EQ(configs.error().message(), test.message) << test.input;
  }
  // Null in place of the scenarios object means no scenarios and is not an error.
  EXPECT_TRUE(scenario_configs_from_json(nullptr)->empty());
}

// Text input refuses trailing data after the scenarios object but tolerates an enclosing closing bracket.
TEST(ScenarioConfigJsonTest, ReadsStrictlyFromText) {
  EXPECT_EQ(scenario_configs_from_json_text(R"({"s": {"executor": "shared-iterations"}})")->size(), 1u);
  // One closing bracket may follow the object, with blanks around it, so text cut from within a
  // larger object can still be read.
  EXPECT_EQ(scenario_configs_from_json_text(R"({"s": {"executor": "shared-iterations"}} })")->size(), 1u);
  EXPECT_TRUE(scenario_configs_from_json_text("null")->empty());
  // Blank text counts as no scenarios, just like null.
  EXPECT_TRUE(scenario_configs_from_json_text("  ")->empty());
  // The tolerated bracket does not end the check: the x after it is still refused.
  EXPECT_EQ(scenario_configs_from_json_text(R"({"s": {"executor": "shared-iterations"}} x)").error().message(),
            "unexpected data after the JSON object");
  // A second object is refused even when it follows the first without a space.
  EXPECT_EQ(scenario_configs_from_json_text(R"({"s": {"executor": "shared-iterations"}}{})").error().message(),
            "unexpected data after the JSON object");
  // Text that ends before the object is complete gives an error result, not an exception.
  EXPECT_FALSE(scenario_configs_from_json_text(R"({"s": )").has_value());
}

// Stages read from the command-line form duration:target; an empty part leaves the field unset.
TEST(StageTest, ParsesTheCommandLineForm) {
  EXPECT_EQ(*parse_stage("30s:10"), (Stage{base::NullDuration::of(30s), base::NullInt::of(10)}));
  // An empty part stays unset and does not become zero, so the stage equals one built with a
  // default NullDuration.
  EXPECT_EQ(*parse_stage(":5"), (Stage{base::NullDuration(), base::NullInt::of(5)}));
  EXPECT_EQ(*parse_stage("1m30s:"), (Stage{base::NullDuration::of(90s), base::NullInt()}));
  EXPECT_EQ(to_string(*parse_stage("1m30s:7")), "1m30s:7");
  // Days are not accepted as a unit here.
  EXPECT_FALSE(parse_stage("1d:5").has_value());
  // A number without a unit is refused in this form, although the JSON reader takes a bare number
  // as milliseconds.
  EXPECT_FALSE(parse_stage("30:5").has_value());
  EXPECT_EQ(parse_stage("30s:ten").error().message(), R"(invalid stage target "ten": not a base-10 integer)");
}

// The per-type constructors give the defaults that the shortcut options build on.
TEST(ScenarioConfigJsonTest, ConstructorsCarryDefaults) {
  SharedIterationsConfig shared = SharedIterationsConfig::with_defaults("default");
  EXPECT_EQ(shared.get_name(), "default");
  EXPECT_EQ(shared.get_type(), "shared-iterations");
  EXPECT_EQ(shared.max_duration.value(), 10min);
  // An empty list from validate() means no problems, so the shared-iterations defaults are usable
  // without setting anything.
  EXPECT_TRUE(shared.validate().empty());

  ConstantVusConfig constant = ConstantVusConfig::with_defaults("default");
  // The fields are set the way a shortcut option would set them, on top of the defaults, before
  // the config is validated.
  constant.vus = base::NullInt::of(10);
  constant.duration = base::NullDuration::of(30s);
  EXPECT_TRUE(constant.validate().empty());
  EXPECT_EQ(RampingVusConfig::with_defaults("default").get_type(), "ramping-vus");
  EXPECT_EQ(PerVuIterationsConfig::with_defaults("x").get_type(), "per-vu-iterations");
  EXPECT_EQ(ConstantArrivalRateConfig::with_defaults("x").get_type(), "constant-arrival-rate");
  EXPECT_EQ(RampingArrivalRateConfig::with_defaults("x").get_type(), "ramping-arrival-rate");
}

// The registry refuses a second registration and a missing constructor as programming errors.
TEST(ExecutorConfigRegistryTest, RefusesMisuse) {
  // A registry local to the test keeps these deliberate misuses away from other tests.
  ExecutorConfigRegistry registry;
  register_builtin_executor_config_types(registry);
  EXPECT_TRUE(registry.has_type("ramping-arrival-rate"));
  // The built-in types are already present, so repeating the call throws.
  EXPECT_THROW(register_builtin_executor_config_types(registry), std::logic_error);
  EXPECT_THROW(registry.register_type("other", nullptr), std::logic_error);
  // An unknown type name can come from user input, so it is reported as an error result, unlike
  // the two misuses above, which throw.
  EXPECT_EQ(registry.parse("s", "nope", json::object()).error().message(), "unknown executor type 'nope'");
}

// A conflict error keeps its text and is recognised even when wrapped.
TEST(ExecutionConflictErrorTest, IsRecognisedThroughWrapping) {
  const base::Error conflict = execution_conflict_error("using `iterations` and `stages` options simultaneously");
  EXPECT_EQ(conflict.message(), "using `iterations` and `stages` options simultaneously");
  EXPECT_TRUE(is_execution_conflict_error(conflict));
  // Wrapping adds context around the conflict, so recognition has to look at the wrapped error and
  // not only at the outermost one.
  EXPECT_TRUE(is_execution_conflict_error(base::Error::wrap(conflict, "config")));
  // An ordinary error must not be taken for a conflict.
  EXPECT_FALSE(is_execution_conflict_error(base::Error("other")));
}

}  // namespace
}  // namespace vexa::scenarios
