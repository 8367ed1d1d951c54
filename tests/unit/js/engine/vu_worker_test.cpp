#include "js/engine/vu_worker.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "js/engine/engine.h"
#include "js/engine/vu_fiber.h"
#include "js/engine/vu_fiber_sleep.h"
#include "vu_test_support.h"

namespace vexa::js {
namespace {

using testing::LogLine;
using testing::options_with_log_and_sleep;
using testing::run_script;
using testing::ScriptOutcome;
using testing::SharedLog;

// Spawns the VUs from a task on the worker itself, so all of them are queued before any runs.
std::vector<VuHandle> spawn_on_worker(VuWorker& worker, int count, const VuBody& body, const VuOptions& options) {
  std::promise<std::vector<VuHandle>> spawned;
  worker.post([&] {
    std::vector<VuHandle> handles;
    for (int index = 0; index < count; ++index) handles.push_back(worker.spawn(body, options));
    spawned.set_value(std::move(handles));
  });
  return spawned.get_future().get();
}

// Resolves once the log receives the given text.
std::future<void> when_logged(SharedLog& log, const std::string& text) {
  auto signal = std::make_shared<std::promise<void>>();
  log.on_line = [signal, text](const LogLine& line) {
    if (line.text == text) signal->set_value();
  };
  return signal->get_future();
}

// 100 VUs on one worker take turns at their parks, each in its own order, instead of running one by one.
TEST(VuWorker, HundredVusInterleaveAtTheirParks) {
  VuWorker worker(0);
  SharedLog log;
  constexpr int k_vus = 100;
  constexpr int k_rounds = 3;
  std::vector<VuHandle> handles = spawn_on_worker(
      worker, k_vus,
      [](JsLock& js) {
        ScriptOutcome outcome = run_script(js, "for (let i = 0; i < 3; i++) { log(String(i)); sleep(1); } 'done'");
        if (outcome.text != "done") throw std::runtime_error("script ended with " + outcome.text);
      },
      options_with_log_and_sleep(log));
  for (VuHandle& handle : handles) handle.wait();

  std::vector<LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(k_vus * k_rounds));
  std::map<std::uint64_t, std::vector<std::size_t>> positions;  // per VU, where each round's line is
  for (std::size_t position = 0; position < lines.size(); ++position) {
    auto& mine = positions[lines[position].vu_id];
    EXPECT_EQ(lines[position].text, std::to_string(mine.size()));
    mine.push_back(position);
  }
  ASSERT_EQ(positions.size(), static_cast<std::size_t>(k_vus));
  // While a VU sleeps, the next one (already queued) starts: its first line precedes our second.
  for (std::size_t index = 0; index + 1 < handles.size(); ++index) {
    EXPECT_LT(positions[handles[index + 1].id()][0], positions[handles[index].id()][1]) << "VU " << index;
  }
}

// Deep recursion ends in a RangeError the script catches, also after a park, and the VU goes on.
TEST(VuWorker, DeepRecursionIsARangeErrorAndTheVuLivesOn) {
  VuWorker worker(0);
  SharedLog log;
  std::vector<std::string> results;
  VuHandle handle = worker.spawn(
      [&](JsLock& js) {
        const std::string overflow =
            "(() => {\n"
            "  function down(n) { return down(n + 1) + 1; }\n"
            "  try { down(0); } catch (e) { return e instanceof RangeError ? 'RangeError' : String(e); }\n"
            "  return 'no error';\n"
            "})()";
        results.push_back(run_script(js, overflow).text);
        results.push_back(run_script(js, "sleep(0); " + overflow).text);
        results.push_back(run_script(js, "[1, 2, 3].map(x => x * 2).join(',')").text);
      },
      options_with_log_and_sleep(log));
  handle.wait();
  EXPECT_EQ(results, (std::vector<std::string>{"RangeError", "RangeError", "2,4,6"}));
}

// Termination from another thread ends a parked VU and a computing one; each can run script again, and the worker then
// runs another VU.
TEST(VuWorker, TerminationEndsParkedAndComputingVus) {
  struct Case {
    const char* name;
    const char* script;
  };
  for (const Case& test_case : {Case{"parked", "log('started'); sleep(1e9); 'not terminated'"},
                                Case{"computing", "log('started'); for (;;) {} 'not terminated'"}}) {
    SCOPED_TRACE(test_case.name);
    VuWorker worker(0);
    SharedLog log;
    std::future<void> started = when_logged(log, "started");
    ScriptOutcome terminated_run;
    ScriptOutcome next_run;
    VuHandle victim = worker.spawn(
        [&](JsLock& js) {
          terminated_run = run_script(js, test_case.script);
          next_run = run_script(js, "6 * 7");
        },
        options_with_log_and_sleep(log));
    // Queued behind the victim: a computing victim holds the worker until it is terminated.
    std::string follower_result;
    VuHandle follower = worker.spawn([&](JsLock& js) { follower_result = run_script(js, "'follower ran'").text; });
    started.get();
    victim.request_termination();
    victim.wait();
    follower.wait();
    EXPECT_TRUE(terminated_run.terminated);
    EXPECT_FALSE(next_run.terminated);
    EXPECT_EQ(next_run.text, "42");
    EXPECT_EQ(follower_result, "follower ran");

    std::string later_result;
    worker.spawn([&](JsLock& js) { later_result = run_script(js, "'later ran'").text; }).wait();
    EXPECT_EQ(later_result, "later ran");
  }
}

// A park is resumed by a token handed to a foreign thread; a used token cannot resume again.
TEST(VuWorker, ForeignThreadResumesAParkOnce) {
  VuWorker worker(0);
  std::promise<ParkToken> token_out;
  std::thread foreign([future = token_out.get_future()]() mutable {
    ParkToken token = future.get();
    ParkToken moved = std::move(token);
    std::move(moved).resume();
    EXPECT_THROW(std::move(moved).resume(), std::logic_error);
    EXPECT_THROW(std::move(token).resume(), std::logic_error);
  });
  ParkResult result = ParkResult::terminated;
  std::thread::id parked_on;
  std::thread::id resumed_on;
  VuHandle handle = worker.spawn([&](JsLock& js) {
    parked_on = std::this_thread::get_id();
    result = park(js, [&](ParkToken token) { token_out.set_value(std::move(token)); });
    resumed_on = std::this_thread::get_id();
  });
  handle.wait();
  foreign.join();
  EXPECT_EQ(result, ParkResult::resumed);
  EXPECT_EQ(parked_on, resumed_on);
  EXPECT_NE(parked_on, std::this_thread::get_id());
}

// Reaching a VU through an isolate that is none, and waiting for a VU on its own worker, are programming errors; a
// body's exception reaches wait().
TEST(VuWorker, MisuseIsALogicError) {
  {
    OwnedIsolate owned = Engine::instance().new_isolate();
    v8::Isolate* isolate = owned.get();
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope context_scope(context);
    JsLock js{isolate, context};
    EXPECT_THROW(park(js, [](ParkToken) {}), std::logic_error);
  }

  VuWorker worker(0);
  VuHandle finished = worker.spawn([](JsLock&) {});
  finished.wait();
  std::promise<std::exception_ptr> wait_error;
  worker.post([&] {
    try {
      finished.wait();
      wait_error.set_value(nullptr);
    } catch (...) {
      wait_error.set_value(std::current_exception());
    }
  });
  std::exception_ptr error = wait_error.get_future().get();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), std::logic_error);

  VuHandle failing = worker.spawn([](JsLock&) { throw std::runtime_error("body failed"); });
  EXPECT_THROW(failing.wait(), std::runtime_error);
}

// Stopping the worker ends VUs parked for good and waits until their bodies returned.
TEST(VuWorker, StopEndsParkedVus) {
  VuWorkerPool pool(2);
  std::atomic<int> returned{0};
  std::vector<VuHandle> handles;
  for (std::size_t index = 0; index < 4; ++index) {
    handles.push_back(pool.worker(index % pool.size()).spawn([&](JsLock& js) {
      while (sleep_for(js, std::chrono::hours(1)) != ParkResult::terminated) {
      }
      ++returned;
    }));
  }
  pool.stop();
  EXPECT_EQ(returned.load(), 4);
  for (VuHandle& handle : handles) EXPECT_TRUE(handle.is_finished());
  EXPECT_THROW(pool.worker(0).spawn([](JsLock&) {}), std::logic_error);
}

// A wait still registered on the loop when the last VU ends (an idle connection's watch, a far
// timer) does not hold the stop until it fires.
TEST(VuWorker, StopDoesNotWaitForRegisteredWaits) {
  VuWorker worker(0);
  boost::asio::steady_timer far_timer(worker.io_context(), std::chrono::hours(1));
  bool fired = false;
  worker.post([&] { far_timer.async_wait([&](const boost::system::error_code&) { fired = true; }); });
  worker.spawn([](JsLock&) {}).wait();
  const auto started = std::chrono::steady_clock::now();
  worker.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace vexa::js
