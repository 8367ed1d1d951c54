#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "js/run/script_runner.h"
#include "metrics/registry.h"
#include "unit/js/run/runner_test_support.h"

namespace vexa::js {
namespace {

using namespace std::chrono_literals;
using testing::TestFiles;

// A module whose every instance subscribes to its VU's local bus, as an extension would, and hands
// the subscription to the test.
class SubscribingModule final : public Module {
 public:
  struct Subscription {
    base::EventBus* bus = nullptr;
    base::SubscriptionId id = 0;
    std::optional<base::Channel<base::Event>> queue;
    bool saw_global = false;
  };

  std::unique_ptr<Instance> new_module_instance(JsLock&, VU& vu) override {
    auto [id, queue] = vu.events().local->subscribe({base::EventType::iter_start, base::EventType::iter_end});
    std::lock_guard lock(m_mutex);
    m_last = Subscription{vu.events().local, id, queue, vu.events().global != nullptr};
    return std::make_unique<NoExports>();
  }
  // The subscription of the runtime made last.
  Subscription last() {
    std::lock_guard lock(m_mutex);
    return m_last;
  }

 private:
  class NoExports final : public Instance {
   public:
    Exports exports(JsLock&) override { return {}; }
  };
  std::mutex m_mutex;
  Subscription m_last;
};

// A runner over a script that imports the subscribing module, with one worker so VUs share it.
struct EventsFixture {
  explicit EventsFixture(const std::string& script, std::chrono::nanoseconds event_limit = 30min)
      : files{{"/t/main.js", "import 'vexa/x/subscriber';\n" + script}},
        builtin(metrics::register_builtin_metrics(registry)) {
    files.settings.resolver = std::make_shared<ModuleResolver>(
        files.logger, loader_source_access(files.logger, files.settings.file_systems),
        std::map<std::string, std::shared_ptr<Module>>{{"vexa/x/subscriber", module}}, "file:///t/", SourceMapLoader{});
    runner = testing::make_test_runner(files, registry, builtin, 1, [event_limit](ScriptRunnerSettings& settings) {
      settings.iteration_event_limit = event_limit;
    });
  }

  // A new VU and the subscription its module instance made.
  std::pair<std::shared_ptr<scheduler::InitializedVu>, SubscribingModule::Subscription> new_vu(std::uint64_t id) {
    auto vu = runner->new_vu(base::Context::background(), id, id, samples);
    EXPECT_TRUE(vu);
    return {*vu, module->last()};
  }

  std::size_t iteration_samples() {
    std::size_t count = 0;
    while (auto container = samples.try_receive()) {
      for (const auto& sample : (*container)->sample_list()) count += sample.metric()->name() == "iterations" ? 1 : 0;
    }
    return count;
  }

  std::vector<std::string> warnings() { return files.logger.messages(base::LogLevel::warning); }

  std::shared_ptr<SubscribingModule> module = std::make_shared<SubscribingModule>();
  TestFiles files;
  metrics::Registry registry;
  metrics::BuiltinMetrics builtin;
  metrics::SampleQueue samples{10000};
  std::unique_ptr<ScriptRunner> runner;
};

// A loop of iterations running on its VU; `done` is answered with the outcomes once the VU is handed back.
struct RunningLoop {
  std::vector<scheduler::IterationOutcome> outcomes;
  std::promise<void> deactivated;
  std::future<void> done = deactivated.get_future();
  std::shared_ptr<scheduler::ActiveVu> active;
  int started = 0;
};

void start_iterations(RunningLoop& loop, scheduler::InitializedVu& vu, int iterations, base::Context run_context,
                      std::string scenario = "default") {
  scheduler::VuActivationParams params;
  params.run_context = run_context;
  params.scenario = std::move(scenario);
  params.deactivate_callback = [&loop](std::shared_ptr<scheduler::InitializedVu>) { loop.deactivated.set_value(); };
  loop.active = vu.activate(params);
  loop.active->run_iterations(scheduler::IterationLoop{[&loop, iterations] { return loop.started++ < iterations; },
                                                       [&loop](const scheduler::IterationOutcome& outcome) {
                                                         loop.outcomes.push_back(outcome);
                                                         return true;
                                                       },
                                                       [run_context] { run_context.cancel(); }});
}

// Waits (bounded, so a broken build fails instead of hanging) for the subscription's next event.
base::Event next_event(SubscribingModule::Subscription& subscription) {
  auto event = subscription.queue->receive(base::Context::background().with_timeout(20s));
  EXPECT_TRUE(event.has_value());
  return event ? std::move(*event) : base::Event{base::EventType::exit, {}, {}};
}

// Module instances get both buses, and an answering subscriber sees IterStart then IterEnd of each
// iteration with its number, the local VU number, the scenario and, at the end, the iteration's error.
TEST(IterationEvents, SubscriberSeesEachIterationInOrder) {
  EventsFixture fixture("export default function () { if (__ITER === 1) throw new Error('second fails'); }\n");
  auto [vu, subscription] = fixture.new_vu(7);
  EXPECT_TRUE(subscription.saw_global);

  std::vector<std::string> seen;
  std::thread subscriber([&, subscription = subscription]() mutable {
    for (int index = 0; index < 6; ++index) {
      base::Event event = next_event(subscription);
      const auto& data = std::get<base::IterData>(event.data);
      seen.push_back(base::event_type_name(event.type) + " " + std::to_string(data.iteration) + " " +
                     std::to_string(data.vu_id) + " " + data.scenario_name +
                     (data.error ? " " + data.error->message() : ""));
      event.done();
    }
  });
  RunningLoop loop;
  start_iterations(loop, *vu, 3, base::Context::background().with_cancel(), "checkout");
  loop.done.wait();
  subscriber.join();

  ASSERT_EQ(seen.size(), 6U);
  EXPECT_EQ(seen[0], "IterStart 0 7 checkout");
  EXPECT_EQ(seen[1], "IterEnd 0 7 checkout");
  EXPECT_EQ(seen[2], "IterStart 1 7 checkout");
  EXPECT_EQ(seen[3].rfind("IterEnd 1 7 checkout Error: second fails", 0), 0U) << seen[3];
  EXPECT_EQ(seen[5], "IterEnd 2 7 checkout");
  EXPECT_EQ(loop.outcomes.size(), 3U);
  EXPECT_TRUE(fixture.warnings().empty());
}

// An unanswered IterStart parks its VU, not the worker: another VU on the same worker runs its
// iterations meanwhile; a done called from another thread lets the waiting iteration run and end.
TEST(IterationEvents, IterationWaitsForDoneWhileTheWorkerRunsOthers) {
  EventsFixture fixture("export default function () {}\n");
  auto [waiting_vu, subscription] = fixture.new_vu(1);
  auto [other_vu, other_subscription] = fixture.new_vu(2);
  other_subscription.bus->unsubscribe(other_subscription.id);

  RunningLoop waiting;
  start_iterations(waiting, *waiting_vu, 1, base::Context::background().with_cancel());
  base::Event start = next_event(subscription);
  ASSERT_EQ(start.type, base::EventType::iter_start);

  RunningLoop other;
  start_iterations(other, *other_vu, 3, base::Context::background().with_cancel());
  other.done.wait();
  EXPECT_EQ(fixture.iteration_samples(), 3U);
  EXPECT_FALSE(subscription.queue->try_receive().has_value());
  EXPECT_EQ(waiting.done.wait_for(0s), std::future_status::timeout);

  std::thread([&start] { start.done(); }).join();
  base::Event end = next_event(subscription);
  EXPECT_EQ(end.type, base::EventType::iter_end);
  end.done();
  waiting.done.wait();
  ASSERT_EQ(waiting.outcomes.size(), 1U);
  EXPECT_FALSE(waiting.outcomes[0].error);
  EXPECT_EQ(fixture.iteration_samples(), 1U);
}

// A subscriber that never answers is cut off when the run context ends: a warning carries the
// error and the iteration it announced is interrupted.
TEST(IterationEvents, SilentSubscriberCutOffByRunContext) {
  EventsFixture fixture("export default function () {}\n");
  auto [vu, subscription] = fixture.new_vu(1);
  RunningLoop loop;
  const base::Context run_context = base::Context::background().with_cancel();
  start_iterations(loop, *vu, 1, run_context);
  EXPECT_EQ(next_event(subscription).type, base::EventType::iter_start);
  run_context.cancel();
  loop.done.wait();
  ASSERT_EQ(loop.outcomes.size(), 1U);
  EXPECT_TRUE(loop.outcomes[0].error);
  const auto warnings = fixture.warnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "context is done before all 'IterStart' events were processed");
  EXPECT_EQ(fixture.iteration_samples(), 0U);
}

// Past the wait limit a silent subscriber only costs a warning per event: every iteration still runs
// to its end and the VU goes on to the next.
TEST(IterationEvents, SilentSubscriberCutOffByTheLimit) {
  EventsFixture fixture("export default function () {}\n", 20ms);
  auto [vu, subscription] = fixture.new_vu(1);
  RunningLoop loop;
  start_iterations(loop, *vu, 2, base::Context::background().with_cancel());
  loop.done.wait();
  ASSERT_EQ(loop.outcomes.size(), 2U);
  for (const auto& outcome : loop.outcomes) EXPECT_FALSE(outcome.error) << outcome.error->message();
  EXPECT_EQ(fixture.iteration_samples(), 2U);
  const std::vector<std::string> expected{"context is done before all 'IterStart' events were processed",
                                          "context is done before all 'IterEnd' events were processed",
                                          "context is done before all 'IterStart' events were processed",
                                          "context is done before all 'IterEnd' events were processed"};
  EXPECT_EQ(fixture.warnings(), expected);
  EXPECT_EQ(subscription.queue->size(), 4U);
}

}  // namespace
}  // namespace vexa::js
