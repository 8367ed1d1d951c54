/*
 * Checks which messages scenario validation gives and in what order. Most of the work is a table
 * of JSON texts, each with one scenario: the text is parsed into a set of configs, the first
 * config is validated, and its messages are compared with the expected list. The other two tests
 * cover what the table can't show: a config built without JSON, so that its name can be empty, and
 * the check of a whole set, which folds a scenario's messages into one error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scenarios/ramping_vus_config.h"
#include "scenarios/scenario_configs.h"
#include "scenarios/shared_iterations_config.h"

namespace vexa::scenarios {
namespace {

// Validates only the first scenario of the set, so the JSON must hold at least one, and a second
// one would go unchecked. Only the message texts are kept, in the order validate() gave them.
std::vector<std::string> problems_of(const std::string& scenario_json) {
  // Values such as a VU count of -1 or a startTime of "-1s" must get through this conversion,
  // because the table expects validate() to report them.
  const ScenarioConfigs configs = scenario_configs_from_json(nlohmann::json::parse(scenario_json)).value();
  std::vector<std::string> messages;
  for (const base::Error& error : configs.begin()->second->validate()) messages.push_back(error.message());
  return messages;
}

// One row of the table: a JSON object with a single named scenario, and the messages it must give.
// An empty list means the scenario is valid.
struct Case {
  std::string scenario;
  std::vector<std::string> problems;
};

// Every invalid record is refused with all its messages, in order; valid ones give none.
TEST(ScenarioValidationTest, ReportsEveryProblem) {
  // Several rows sit right at a limit. With 0 VUs and 0 iterations only the VU message comes, as 0
  // is not less than 0, while 5 iterations for 10 VUs do give the comparison message. A duration
  // of 999ms is 1ms short of the minimum, and a startVUs of 100000001 is one over the maximum.
  // Stages are numbered from 1 in the texts. A maxVUs of 3 without preAllocatedVUs gives only the
  // message about the unset value, with no comparison of the two.
  const std::vector<Case> cases = {
      {R"({"s": {"executor": "shared-iterations"}})", {}},
      {R"({"s": {"executor": "shared-iterations", "vus": 10, "iterations": 5}})",
       {"the number of iterations (5) can't be less than the number of VUs (10)"}},
      {R"({"s": {"executor": "shared-iterations", "maxDuration": "500ms"}})",
       {"the maxDuration must be at least 1s, but is 500ms"}},
      {R"({"s": {"executor": "shared-iterations", "vus": 0, "iterations": 0}})",
       {"the number of VUs must be more than 0"}},
      {R"({"s": {"executor": "shared-iterations", "exec": "", "startTime": "-1s", "gracefulStop": "-2s"}})",
       {"exec value cannot be empty", "the startTime can't be negative", "the gracefulStop timeout can't be negative"}},
      {R"({"bad name!": {"executor": "shared-iterations"}})",
       {"the scenario name should contain only numbers, latin letters, underscores, and dashes"}},
      {R"({"s": {"executor": "per-vu-iterations", "vus": -1, "iterations": 0, "maxDuration": "0s"}})",
       {"the number of VUs must be more than 0", "the number of iterations must be more than 0",
        "the maxDuration must be at least 1s, but is 0s"}},
      {R"({"s": {"executor": "constant-vus", "vus": 0}})",
       {"the number of VUs must be more than 0", "the duration is unspecified"}},
      {R"({"s": {"executor": "constant-vus", "duration": "999ms"}})",
       {"the duration must be at least 1s, but is 999ms"}},
      {R"({"s": {"executor": "ramping-vus"}})", {"at least one stage has to be specified"}},
      {R"({"s": {"executor": "ramping-vus", "startVUs": -1, "stages": [{"duration": "1s", "target": 0}]}})",
       {"the number of start VUs can't be negative",
        "either startVUs or one of the stages' target values must be greater than 0"}},
      {R"({"s": {"executor": "ramping-vus", "stages": [{"target": 1}, {"duration": "-1s", "target": -1}, {"duration": "1s"}]}})",
       {"stage 1 doesn't have a duration", "the duration for stage 2 can't be negative",
        "the target for stage 2 can't be negative", "stage 3 doesn't have a target"}},
      {R"({"s": {"executor": "ramping-vus", "startVUs": 100000001, "stages": [{"duration": "1s", "target": 100000002}]}})",
       {"the startVUs exceed max limit of 100000000", "target for stage 1 exceeds max limit of 100000000"}},
      {R"({"s": {"executor": "constant-arrival-rate"}})",
       {"the iteration rate isn't specified", "the duration is unspecified",
        "the number of preAllocatedVUs isn't specified"}},
      {R"({"s": {"executor": "constant-arrival-rate", "rate": 0, "timeUnit": "0s", "duration": "10s",
                 "preAllocatedVUs": -1}})",
       {"the iteration rate must be more than 0", "the timeUnit must be more than 0",
        "the number of preAllocatedVUs can't be negative"}},
      {R"({"s": {"executor": "constant-arrival-rate", "rate": 5, "duration": "10s", "preAllocatedVUs": 10,
                 "maxVUs": 5}})",
       {"maxVUs can't be less than preAllocatedVUs"}},
      {R"({"s": {"executor": "ramping-arrival-rate", "startRate": -1, "timeUnit": "-1s", "preAllocatedVUs": 1}})",
       {"the startRate value can't be negative", "the timeUnit must be more than 0",
        "at least one stage has to be specified"}},
      {R"({"s": {"executor": "ramping-arrival-rate", "stages": [{"duration": "1m", "target": 10}], "maxVUs": 3}})",
       {"the number of preAllocatedVUs isn't specified"}},
  };
  // Comparing whole vectors makes a missing, extra or reordered message fail the row. EXPECT lets
  // the remaining rows run after a failure, and the streamed JSON tells which row it was.
  for (const Case& test : cases) EXPECT_EQ(problems_of(test.scenario), test.problems) << test.scenario;
}

// An empty name breaks both name rules.
TEST(ScenarioValidationTest, EmptyNameGivesBothNameMessages) {
  // The defaults leave the other fields valid, so the two errors expected below can come only from
  // the name.
  const SharedIterationsConfig config = SharedIterationsConfig::with_defaults("");
  const std::vector<base::Error> errors = config.validate();
  // Stops the test here if the count is wrong, since the next checks index both elements.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].message(), "scenario name can't be empty");
  EXPECT_EQ(errors[1].message(),
            "the scenario name should contain only numbers, latin letters, underscores, and dashes");
}

// The set gives one error per broken scenario, joining its messages.
TEST(ScenarioValidationTest, JoinsEachScenariosProblems) {
  // One valid and one invalid scenario in the same set: "good" must add nothing to the result, and
  // "bad" has two problems, a VU count of 0 and no duration.
  const ScenarioConfigs configs = scenario_configs_from_json(nlohmann::json::parse(R"({
    "good": {"executor": "shared-iterations"},
    "bad": {"executor": "constant-vus", "vus": 0}
  })"))
                                      .value();
  // Two problems in one scenario still make one error, so the expected size is 1 and not 2.
  const std::vector<base::Error> errors = validate_scenario_configs(configs);
  ASSERT_EQ(errors.size(), 1u);
  // The text names the scenario first, then lists its messages separated by a comma and a space,
  // in the order its own validation gives them.
  EXPECT_EQ(
      errors[0].message(),
      "scenario bad has configuration errors: the number of VUs must be more than 0, the duration is unspecified");
}

}  // namespace
}  // namespace vexa::scenarios
