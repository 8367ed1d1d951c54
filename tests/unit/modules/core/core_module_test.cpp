#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "js/modules/core/group_summary.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using namespace std::chrono_literals;
using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;
using testing::run_once;
using testing::SeenSample;

// check returns false when any check fails and emits one checks sample per key, 1 or 0, tagged
// with the key, the group and the tags argument; a function check gets the value.
TEST(CoreModule, ChecksAreCountedWithTheirTags) {
  auto [runner, error] = run_once(
      "import { check, group } from 'vexa';\n"
      "export default function () {\n"
      "  const all = check(5, { 'first': true, 'second': 0 }, { kind: 'k', n: 1 });\n"
      "  if (all !== false) throw new Error('expected false, got ' + all);\n"
      "  group('g', () => { if (!check(5, { 'is five': (v) => v === 5 })) throw new Error('five'); });\n"
      "  if (check(5, {}) !== true) throw new Error('an empty object passes');\n"
      "}\n");
  ASSERT_FALSE(error) << error_text(error);
  const auto checks = runner->drain("checks");
  ASSERT_EQ(checks.size(), 3U);
  EXPECT_EQ(checks[0].value, 1);
  EXPECT_EQ(checks[0].tags.at("check"), "first");
  EXPECT_EQ(checks[0].tags.at("kind"), "k");
  EXPECT_EQ(checks[0].tags.at("n"), "1");
  EXPECT_EQ(checks[0].tags.at("group"), "");
  EXPECT_EQ(checks[0].tags.at("scenario"), "default");
  EXPECT_EQ(checks[1].value, 0);
  EXPECT_EQ(checks[1].tags.at("check"), "second");
  EXPECT_EQ(checks[2].value, 1);
  EXPECT_EQ(checks[2].tags.at("check"), "is five");
  EXPECT_EQ(checks[2].tags.at("group"), "::g");
  EXPECT_EQ(checks[2].tags.count("kind"), 0U);
}

// A check function that throws counts as a failure, stops the following checks and rethrows its own
// exception.
TEST(CoreModule, ThrowingCheckFailsAndRethrows) {
  auto [runner, error] = run_once(
      "import { check } from 'vexa';\n"
      "export default function () {\n"
      "  try { check(1, { ok: true, bad: () => { throw new RangeError('broken check'); }, never: true }); }\n"
      "  catch (e) { if (!(e instanceof RangeError)) throw new Error('not the own exception: ' + e); throw e; }\n"
      "}\n");
  EXPECT_NE(error_text(error).find("broken check"), std::string::npos) << error_text(error);
  const auto checks = runner->drain("checks");
  ASSERT_EQ(checks.size(), 2U);
  EXPECT_EQ(checks[0].tags.at("check"), "ok");
  EXPECT_EQ(checks[0].value, 1);
  EXPECT_EQ(checks[1].tags.at("check"), "bad");
  EXPECT_EQ(checks[1].value, 0);
}

// Without the check and group system tags, samples carry neither.
TEST(CoreModule, DisabledSystemTagsAreLeftOut) {
  auto [runner, error] = run_once(
      "import { check, group } from 'vexa';\n"
      "export const options = { systemTags: ['scenario'] };\n"
      "export default function () { group('g', () => check(1, { c: true })); }\n");
  ASSERT_FALSE(error) << error_text(error);
  const auto samples = runner->drain();
  std::size_t seen = 0;
  for (const SeenSample& sample : samples) {
    if (sample.metric != "checks" && sample.metric != "group_duration") continue;
    ++seen;
    EXPECT_EQ(sample.tags.count("check"), 0U) << sample.metric;
    EXPECT_EQ(sample.tags.count("group"), 0U) << sample.metric;
  }
  EXPECT_EQ(seen, 2U);
}

// Nested groups tag samples with the path, restore the outer path afterwards (also when the function
// throws), emit group_duration with the group's own path, and pass the function's result through.
TEST(CoreModule, NestedGroupsTagPathsAndDurations) {
  auto [runner, error] = run_once(
      "import { check, group, sleep } from 'vexa';\n"
      "export default function () {\n"
      "  const result = group('a', () => {\n"
      "    check(0, { in_a: true });\n"
      "    group('b', () => { sleep(0.02); check(0, { in_b: true }); });\n"
      "    check(0, { back_in_a: true });\n"
      "    return 42;\n"
      "  });\n"
      "  if (result !== 42) throw new Error('result ' + result);\n"
      "  try { group('thrower', () => { throw new Error('inside'); }); throw new Error('not rethrown'); }\n"
      "  catch (e) { if (e.message !== 'inside') throw e; }\n"
      "  check(0, { at_root: true });\n"
      "}\n");
  ASSERT_FALSE(error) << error_text(error);
  std::vector<std::pair<std::string, std::string>> checks;
  std::vector<std::pair<std::string, double>> durations;
  for (const SeenSample& sample : runner->drain()) {
    if (sample.metric == "checks") checks.emplace_back(sample.tags.at("check"), sample.tags.at("group"));
    if (sample.metric == "group_duration") durations.emplace_back(sample.tags.at("group"), sample.value);
  }
  const std::vector<std::pair<std::string, std::string>> expected_checks{
      {"in_a", "::a"}, {"in_b", "::a::b"}, {"back_in_a", "::a"}, {"at_root", ""}};
  EXPECT_EQ(checks, expected_checks);
  ASSERT_EQ(durations.size(), 3U);
  EXPECT_EQ(durations[0].first, "::a::b");
  EXPECT_EQ(durations[1].first, "::a");
  EXPECT_EQ(durations[2].first, "::thrower");
  // Milliseconds: the inner group slept 20 ms, the outer one contains it.
  EXPECT_GE(durations[0].second, 19.0);
  EXPECT_GE(durations[1].second, durations[0].second);
}

// Every misuse fails with its own message; check and group are refused in the init stage.
TEST(CoreModule, MisuseGivesTheMessages) {
  struct Case {
    std::string code;
    bool in_init;
    std::string message;
  };
  const std::vector<Case> cases{
      {"check(1, { 'a::b': true });", false, "group and check names may not contain '::'"},
      {"check(1);", false, "no checks provided to `check`"},
      {"check(1, { a: async () => true });", false,
       "the built-in check() does not support async functions as arguments. Use the JavaScript utils library as a "
       "replacement. Refer to "},
      {"check(1, { a: true }, { t: {} });", false, "invalid value for metric tag 't'"},
      {"group('a');", false, "group() requires a callback as a second argument"},
      {"group('a', 5);", false, "group() requires a callback as a second argument"},
      {"group('a', async () => {});", false, "group() does not support async functions as arguments, please see "},
      {"group('a::b', () => {});", false, "group and check names may not contain '::'"},
      {"fail('the reason');", false, "the reason"},
      {"check(1, { a: true });", true, "Using check() in the init context is not supported"},
      {"group('a', () => {});", true, "Using group() in the init context is not supported"},
  };
  for (const Case& test_case : cases) {
    const std::string script = "import { check, group, fail } from 'vexa';\n" +
                               (test_case.in_init ? test_case.code + "\nexport default function () {}\n"
                                                  : "export default function () { " + test_case.code + " }\n");
    auto [runner, error] = run_once(script);
    EXPECT_NE(error_text(error).find(test_case.message), std::string::npos)
        << test_case.code << " -> " << error_text(error);
  }
}

// A '::' key stops the call, but the samples of the keys before it are already sent.
TEST(CoreModule, BadCheckNameKeepsEarlierSamples) {
  auto [runner, error] = run_once(
      "import { check } from 'vexa';\n"
      "export default function () { check(1, { fine: true, 'x::y': true, later: true }); }\n");
  EXPECT_TRUE(error);
  const auto checks = runner->drain("checks");
  ASSERT_EQ(checks.size(), 1U);
  EXPECT_EQ(checks[0].tags.at("check"), "fine");
}

// sleep parks the VU: while one VU sleeps, another VU on the same worker runs a whole iteration (a
// blocking sleep would hold the worker until the first VU woke).
TEST(CoreModule, SleepParksTheVu) {
  ModuleScriptRunner runner(
      "import { sleep } from 'vexa';\n"
      "export default function () { console.log(__VU + ' start'); sleep(__VU === 1 ? 2 : 0.01); "
      "console.log(__VU + ' end'); }\n",
      1);
  ASSERT_FALSE(runner.init_error) << error_text(runner.init_error);
  auto first = runner.new_vu(1);
  auto second = runner.new_vu(2);
  std::vector<std::optional<base::Error>> first_errors;
  std::thread other([&] { first_errors = run_iterations(*first, 1); });
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (runner.console_lines().empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  auto second_errors = run_iterations(*second, 1);
  const auto while_first_slept = runner.console_lines();
  other.join();
  ASSERT_EQ(first_errors.size(), 1U);
  EXPECT_FALSE(first_errors[0]) << error_text(first_errors[0]);
  EXPECT_FALSE(second_errors.at(0)) << error_text(second_errors[0]);
  EXPECT_EQ(while_first_slept, (std::vector<std::string>{"1 start", "2 start", "2 end"}));
  EXPECT_EQ(runner.console_lines().back(), "1 end");
}

// A sleep ends at once when the activation ends; the VU runs normally afterwards.
TEST(CoreModule, SleepEndsWithTheActivation) {
  ModuleScriptRunner runner(
      "import { sleep } from 'vexa';\n"
      "import { Counter } from 'vexa/metrics';\n"
      "const sleeping = new Counter('sleeping');\n"
      "export default function () { if (__ITER === 0) { sleeping.add(1); sleep(60); } }\n");
  ASSERT_FALSE(runner.init_error) << error_text(runner.init_error);
  auto vu = runner.new_vu(1);
  base::Context run_context = base::Context::background().with_cancel();
  // The activation ends once the iteration is about to sleep, as its sample tells, not after a
  // guess at how long starting the iteration takes.
  std::thread ender([&runner, run_context] {
    const base::Context limit = base::Context::background().with_timeout(60s);
    bool sleeping = false;
    while (!sleeping) {
      auto container = runner.samples.receive(limit);
      if (!container) break;
      for (const auto& sample : (*container)->sample_list()) sleeping |= sample.metric()->name() == "sleeping";
    }
    limit.cancel();
    run_context.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto interrupted = run_iterations(*vu, 1, run_context);
  ender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_EQ(interrupted.size(), 1U);
  EXPECT_TRUE(interrupted[0]);
  auto next = run_iterations(*vu, 1);
  EXPECT_FALSE(next.at(0)) << error_text(next[0]);
}

// randomSeed makes Math.random repeat the same sequence in every VU; another seed gives another one.
TEST(CoreModule, RandomSeedRepeatsTheSequence) {
  ModuleScriptRunner runner(
      "import { randomSeed } from 'vexa';\n"
      "export default function () {\n"
      "  randomSeed(__ITER === 0 ? 7 : 8);\n"
      "  console.log(__ITER + ':' + Math.random() + ',' + Math.random());\n"
      "}\n");
  ASSERT_FALSE(runner.init_error) << error_text(runner.init_error);
  auto first = runner.new_vu(1);
  auto second = runner.new_vu(2);
  run_iterations(*first, 2);
  run_iterations(*second, 1);
  const auto lines = runner.console_lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].substr(0, 2), "0:");
  EXPECT_EQ(lines[0], lines[2]);
  EXPECT_NE(lines[0].substr(2), lines[1].substr(2));
}

// The group summary turns checks and group_duration samples into the group tree: groups by path,
// checks with pass and fail counts, IDs as MD5 hex of the paths; samples without a group tag and of
// other metrics are ignored.
TEST(GroupSummary, RebuildsTheTreeFromSamples) {
  metrics::Registry registry;
  const metrics::BuiltinMetrics builtin = metrics::register_builtin_metrics(registry);
  base::NullLogger logger;
  modules::GroupSummary summary(logger);
  ASSERT_TRUE(summary.start());
  const metrics::TagSet root = registry.root_tag_set();
  const metrics::TagSet in_a = root.with("group", "::a");
  auto sample = [](metrics::Metric* metric, metrics::TagSet tags, double value) -> metrics::SampleContainerPtr {
    return std::make_shared<metrics::Sample>(metrics::TimeSeries{metric, tags}, metrics::SampleTime{}, value);
  };
  summary.add_metric_samples(
      {sample(builtin.checks, in_a.with("check", "ok"), 1), sample(builtin.checks, in_a.with("check", "ok"), 0),
       sample(builtin.group_duration, root.with("group", "::a::b"), 12),
       sample(builtin.checks, root.with("check", "untagged"), 1), sample(builtin.iterations, in_a, 1)});
  summary.add_metric_samples({sample(builtin.checks, in_a.with("check", "ok"), 2)});
  ASSERT_TRUE(summary.stop());

  modules::Group& top = summary.group();
  EXPECT_EQ(top.path(), "");
  EXPECT_EQ(top.id(), "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_EQ(top.ordered_groups().size(), 1U);
  const modules::Group& a = *top.ordered_groups()[0];
  EXPECT_EQ(a.name(), "a");
  EXPECT_EQ(a.path(), "::a");
  EXPECT_EQ(a.id(), "bbf5ee9e65399b518cbae210b4c64962");
  ASSERT_EQ(a.ordered_checks().size(), 1U);
  const modules::Check& ok = *a.ordered_checks()[0];
  EXPECT_EQ(ok.path(), "::a::ok");
  EXPECT_EQ(ok.id(), "0231bada038a82f95cb3a50a6f71bff8");
  EXPECT_EQ(ok.passes(), 2);
  EXPECT_EQ(ok.fails(), 1);
  ASSERT_EQ(a.ordered_groups().size(), 1U);
  EXPECT_EQ(a.ordered_groups()[0]->path(), "::a::b");
  EXPECT_TRUE(top.ordered_checks().empty());
  EXPECT_EQ(top.to_json()["groups"]["a"]["checks"]["ok"]["passes"], 2);
}

// Group and check IDs are standard MD5 hex digests, also for inputs longer than one block.
TEST(GroupSummary, Md5HexMatchesKnownDigests) {
  EXPECT_EQ(modules::md5_hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(modules::md5_hex(std::string(100, 'a')), "36a92cc94a9e0fa21f625f8bfb007adf");
}

// Group and check records refuse "::" in names and a check without a group.
TEST(GroupSummary, RecordNameRules) {
  auto root = modules::Group::create("", nullptr);
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)->group("x::y").error().message(), "group and check names may not contain '::'");
  EXPECT_EQ((*root)->check("x::y").error().message(), "group and check names may not contain '::'");
  EXPECT_EQ(modules::Check::create("c", nullptr).error().message(), "check's group must not be nil");
  EXPECT_EQ(*(*root)->group("x"), *(*root)->group("x"));
}

}  // namespace
}  // namespace vexa::js
