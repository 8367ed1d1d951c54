/*
 * Tests the script metrics module from end to end: small scripts declare metrics and add values,
 * and the tests then look at the error text, the registry, the drained samples and the logged
 * warnings. Checks on values visible only to the script are made inside it by throwing, so an
 * empty error on the C++ side also means those checks passed. The last test calls the
 * text-shortening helper directly, without a script.
 */
#include <gtest/gtest.h>

#include "js/modules/metrics/shortened_text.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;
using testing::run_once;
using testing::SeenSample;

// Declared metrics are registry metrics of the right type and value type; add() emits a sample with
// the VU's tags (run tags included) and the added tags, and returns true.
TEST(MetricsModule, AddEmitsSamplesWithTheVuTagsAndAddedTags) {
  // The script throws unless add() returns exactly true, so the error check below covers the
  // return value too.
  auto [runner, error] = run_once(
      "import { Counter, Gauge, Rate, Trend } from 'vexa/metrics';\n"
      "const waiting = new Trend('waiting_time', true);\n"
      "new Counter('my_counter'); new Gauge('my_gauge'); new Rate('my_rate');\n"
      "export const options = { tags: { run_tag: 'r' } };\n"
      "export default function () {\n"
      "  if (waiting.add(12.5, { a: 1, b: true }) !== true) throw new Error('add gives true');\n"
      "}\n");
  ASSERT_FALSE(error) << error_text(error);
  const struct {
    std::string name;
    metrics::MetricType type;
    // Only waiting_time passes true as its second constructor argument, and it alone is expected
    // to hold times; the others stay at the default value type.
    metrics::ValueType contains;
  } declared[] = {{"waiting_time", metrics::MetricType::trend, metrics::ValueType::time},
                  {"my_counter", metrics::MetricType::counter, metrics::ValueType::default_},
                  {"my_gauge", metrics::MetricType::gauge, metrics::ValueType::default_},
                  {"my_rate", metrics::MetricType::rate, metrics::ValueType::default_}};
  for (const auto& expected : declared) {
    metrics::Metric* metric = runner->registry.get(expected.name);
    // Stops the test here, since the next lines dereference the pointer.
    ASSERT_NE(metric, nullptr) << expected.name;
    EXPECT_EQ(metric->type(), expected.type) << expected.name;
    EXPECT_EQ(metric->contains(), expected.contains) << expected.name;
  }

  const auto trend = runner->drain("waiting_time");
  ASSERT_EQ(trend.size(), 1U);
  EXPECT_EQ(trend[0].value, 12.5);
  // The whole map is compared, so an unexpected extra tag fails as well as a missing one. The
  // number 1 and the boolean true arrive as text, and the group is empty because the call is made
  // outside any group.
  const std::map<std::string, std::string> expected_tags{
      {"a", "1"}, {"b", "true"}, {"group", ""}, {"run_tag", "r"}, {"scenario", "default"}};
  EXPECT_EQ(trend[0].tags, expected_tags);
}

// Value rules: true and truthy zeros add 1, false adds 0, Infinity stays; the group tag is the VU's.
TEST(MetricsModule, ValueConversions) {
  auto [runner, error] = run_once(
      "import { Counter } from 'vexa/metrics';\n"
      "import { group } from 'vexa';\n"
      "const count = new Counter('my_counter');\n"
      "export default function () {\n"
      "  group('g', () => count.add(true));\n"
      "  for (const value of ['0', false, Infinity, [], '  ', 3, '2.5']) count.add(value);\n"
      "}\n");
  ASSERT_FALSE(error) << error_text(error);
  const auto samples = runner->drain("my_counter");
  std::vector<double> values;
  for (const SeenSample& sample : samples) values.push_back(sample.value);
  // In call order: true inside the group gives 1, then '0' gives 1, false 0, Infinity itself, the
  // empty array 1, the blank string 1, 3 stays 3 and '2.5' is parsed to 2.5. The string '0' counts
  // as 1 because it is a truthy value whose number is zero.
  const std::vector<double> expected{1, 1, 0, std::numeric_limits<double>::infinity(), 1, 1, 3, 2.5};
  EXPECT_EQ(values, expected);
  ASSERT_FALSE(samples.empty());
  // The first sample was added inside group('g') and the second right after it returned, so this
  // pair also shows that the group tag is put back when the group ends.
  EXPECT_EQ(samples[0].tags.at("group"), "::g");
  EXPECT_EQ(samples[1].tags.at("group"), "");
}

// A metric object has an enumerable, read-only own `name` and an `add` function.
TEST(MetricsModule, MetricObjectShape) {
  // Module code is strict, so assigning to a read-only property throws a TypeError instead of
  // being ignored; the script checks both the throw and the unchanged name. The key comparison
  // also fixes the order, name before add.
  auto [runner, error] = run_once(
      "import { Counter } from 'vexa/metrics';\n"
      "const count = new Counter('shape');\n"
      "export default function () {\n"
      "  if (JSON.stringify(Object.keys(count)) !== '[\"name\",\"add\"]') throw new Error(Object.keys(count));\n"
      "  if (count.name !== 'shape' || typeof count.add !== 'function') throw new Error('fields');\n"
      "  let threw = false;\n"
      "  try { count.name = 'other'; } catch (e) { threw = e instanceof TypeError; }\n"
      "  if (!threw || count.name !== 'shape') throw new Error('name is writable');\n"
      "}\n");
  EXPECT_FALSE(error) << error_text(error);
}

// Every VU's declaration, and a repeated one, share one metric; a conflicting type or value type fails.
TEST(MetricsModule, DeclarationsShareOneMetricOrConflict) {
  ModuleScriptRunner shared(
      "import { Counter } from 'vexa/metrics';\n"
      "const one = new Counter('shared_counter');\n"
      "const again = new Counter('shared_counter');\n"
      "export default function () { one.add(1); again.add(2); }\n");
  ASSERT_FALSE(shared.init_error) << error_text(shared.init_error);
  auto first = shared.new_vu(1);
  // Two VUs from one runner each run the script's declarations, so shared_counter is declared four
  // times in total without an error.
  auto second = shared.new_vu(2);
  run_iterations(*first, 1);
  run_iterations(*second, 1);
  metrics::Metric* metric = shared.registry.get("shared_counter");
  ASSERT_NE(metric, nullptr);
  const auto samples = shared.drain("shared_counter");
  // Two VUs, one iteration each and two add() calls per iteration make four samples under the one
  // name.
  ASSERT_EQ(samples.size(), 4U);

  struct Case {
    std::string declarations;
    std::string message;
  };
  // In the conflict cases the message names the first declaration's type before the rejected one,
  // so the order of the two declarations matters. A missing name is reported as an empty one.
  const std::vector<Case> cases{
      {"new Counter('x'); new Gauge('x');", "metric 'x' already exists but with type counter, instead of gauge"},
      {"new Trend('x', true); new Trend('x');",
       "metric 'x' already exists but with a value type time, instead of default"},
      {"new Counter('bad name!');", "Invalid metric name: 'bad name!'"},
      {"new Counter();", "Invalid metric name: ''"},
  };
  for (const Case& test_case : cases) {
    // The declarations stand at the top level of the script, so the failure shows up in init_error
    // and no VU has to be created.
    ModuleScriptRunner failing("import { Counter, Gauge, Trend } from 'vexa/metrics';\n" + test_case.declarations +
                               "\nexport default function () {}\n");
    EXPECT_NE(error_text(failing.init_error).find(test_case.message), std::string::npos)
        << test_case.declarations << " -> " << error_text(failing.init_error);
  }
}

// Declaring outside the init stage and adding inside it fail with their messages.
TEST(MetricsModule, StageErrors) {
  // Here the constructor runs in the default function, after init has ended; the second script
  // makes the opposite mistake and calls add() at the top level.
  auto [late, late_error] = run_once(
      "import { Counter } from 'vexa/metrics';\n"
      "export default function () { new Counter('late'); }\n");
  EXPECT_NE(error_text(late_error).find("metrics must be declared in the init context"), std::string::npos)
      << error_text(late_error);

  auto [early, early_error] = run_once(
      "import { Counter } from 'vexa/metrics';\n"
      "new Counter('early').add(1);\n"
      "export default function () {}\n");
  EXPECT_NE(error_text(early_error).find("Adding to metrics in the init context is not supported"), std::string::npos)
      << error_text(early_error);
}

// Bad values are a warning and false without the throw option and an exception with it; bad tags
// always throw; a long value's text is shortened in the message.
TEST(MetricsModule, BadValuesAndTags) {
  const std::string long_text = std::string(50, 'a') + std::string(150, 'm') + std::string(50, 'z');
  // The text has 50 + 150 + 50 = 250 characters; both ends of 50 stay and the 150 in the middle
  // are replaced by their count.
  const std::string shown = std::string(50, 'a') + "... omitting 150 characters ..." + std::string(50, 'z');
  struct Case {
    std::string call;
    std::string message;
  };
  // Calling add() with no argument has its own message, distinct from passing undefined. Messages
  // are matched as parts, so some cases give only the beginning.
  const std::vector<Case> cases{
      {"count.add('abc')", "'abc' is an invalid value for metric 'c', a number or a boolean value is expected"},
      {"count.add(null)", "'null' is an invalid value for metric 'c', a number or a boolean value is expected"},
      {"count.add(undefined)", "'undefined' is an invalid value for metric 'c'"},
      {"count.add()", "no value was provided for metric 'c', a number or a boolean value is expected"},
      {"count.add('" + long_text + "')", "'" + shown + "' is an invalid value for metric 'c'"},
  };
  for (const Case& test_case : cases) {
    // Each call runs in both modes. Without the option the script goes on and itself checks that
    // add() returned false; with it the exception leaves the function before that check.
    for (const bool throw_option : {false, true}) {
      auto [runner, error] = run_once(
          "import { Counter } from 'vexa/metrics';\n"
          "const count = new Counter('c');\n"
          "export const options = { throw: " +
          std::string(throw_option ? "true" : "false") +
          " };\n"
          "export default function () { const added = " +
          test_case.call + "; if (added !== false) throw new Error('added ' + added); }\n");
      if (throw_option) {
        // Matching the module's message matters here: the script's own 'added' error would also be
        // an error, but it does not contain this text.
        EXPECT_NE(error_text(error).find(test_case.message), std::string::npos)
            << test_case.call << " -> " << error_text(error);
      } else {
        EXPECT_FALSE(error) << test_case.call << " -> " << error_text(error);
        EXPECT_TRUE(runner->files.logger.has(base::LogLevel::warning, test_support::Match::part, test_case.message))
            << test_case.call;
      }
      // A rejected value must leave no sample behind, whichever way it was reported.
      EXPECT_TRUE(runner->drain("c").empty()) << test_case.call;
    }
  }

  // The value 1 is valid and the throw option is not set, so the null tag alone causes the
  // exception. The drain below shows that the sample is dropped as a whole, not emitted without
  // the tag.
  auto [runner, error] = run_once(
      "import { Counter } from 'vexa/metrics';\n"
      "const count = new Counter('c');\n"
      "export default function () { count.add(1, { a: null }); }\n");
  EXPECT_NE(error_text(error).find("cannot add tags for the 'c' custom metric: invalid value for metric tag 'a'"),
            std::string::npos)
      << error_text(error);
  EXPECT_TRUE(runner->drain("c").empty());
}

// Texts under 100 code points stay; longer ones keep 50 code points at each end, counted as code
// points, not bytes.
TEST(ShortenedText, KeepsBothEnds) {
  EXPECT_EQ(modules::shortened_text(""), "");
  EXPECT_EQ(modules::shortened_text(std::string(99, 'x')), std::string(99, 'x'));
  // The boundary: 99 characters come back unchanged, while 100 are already split, with 100 - 50 -
  // 50 = 0 omitted.
  EXPECT_EQ(modules::shortened_text(std::string(100, 'x')),
            std::string(50, 'x') + "... omitting 0 characters ..." + std::string(50, 'x'));
  std::string wide;
  for (int index = 0; index < 101; ++index) wide += "\xC3\xA9";  // é, two bytes each
  std::string half;
  for (int index = 0; index < 50; ++index) half += "\xC3\xA9";
  // The input is 101 code points in 202 bytes, so one is omitted; counting bytes would give 102
  // instead.
  EXPECT_EQ(modules::shortened_text(wide), half + "... omitting 1 characters ..." + half);
}

}  // namespace
}  // namespace vexa::js
