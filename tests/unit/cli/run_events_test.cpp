#include <gtest/gtest.h>

#include <thread>

#include "base/memory_file_system.h"
#include "cli/execute.h"
#include "unit/cli/cli_fixture.h"

namespace vexa::cli {
namespace {

// What a subscriber to every run event saw: the events' names in order, and the Exit's error text;
// and the run's log, where the subscriber notes each event it heard.
struct SeenEvents {
  std::vector<std::string> names;
  std::string exit_error;
  std::string log;
};

// Runs `vexa run` on a script kept on a memory disk, with a subscriber that answers every run event.
SeenEvents run_with_subscriber(const std::string& script, const std::string& argument,
                               const std::vector<std::string>& extra_flags = {}) {
  std::vector<std::string> arguments{"run", "--address", "", "--quiet", "--no-usage-report", "--config=/t/config.json"};
  arguments.insert(arguments.end(), extra_flags.begin(), extra_flags.end());
  arguments.push_back(argument);
  testing::CapturedState captured(arguments);
  auto disk = std::make_shared<base::MemoryFileSystem>();
  EXPECT_TRUE(disk->write_file("/t/script.js", script));
  EXPECT_TRUE(disk->write_file("/t/config.json", "{}"));
  captured.state->file_system = disk;
  captured.state->get_working_directory = []() -> base::Result<std::string> { return std::string("/t"); };

  auto [id, queue] = captured.state->events->subscribe(
      {base::EventType::init, base::EventType::test_start, base::EventType::test_end, base::EventType::exit});
  SeenEvents seen;
  // The run removes every subscription once Exit is answered, which closes the queue.
  std::thread subscriber([&seen, &logger = *captured.state->logger, queue = queue]() mutable {
    while (auto event = queue.receive()) {
      seen.names.push_back(base::event_type_name(event->type));
      logger.info("subscriber heard " + seen.names.back());
      if (const auto* exit = std::get_if<base::ExitData>(&event->data); exit != nullptr && exit->error) {
        seen.exit_error = exit->error->message();
      }
      event->done();
    }
  });
  execute_command_line(*captured.state);
  subscriber.join();
  seen.log = captured.stderr_text();
  return seen;
}

// A run announces Init, TestStart, TestEnd and Exit in that order, and Exit carries the error the
// run ends with; a run that fails while loading still announces Exit with its error.
TEST(RunEvents, GlobalEventsInOrderWithTheExitError) {
  const std::vector<std::string> all{"Init", "TestStart", "TestEnd", "Exit"};

  const SeenEvents clean = run_with_subscriber("export default function () {}\n", "/t/script.js");
  EXPECT_EQ(clean.names, all);
  EXPECT_EQ(clean.exit_error, "");

  const SeenEvents crossed = run_with_subscriber(
      "export const options = { iterations: 1, thresholds: { iterations: ['count>5'] } };\n"
      "export default function () {}\n",
      "/t/script.js");
  EXPECT_EQ(crossed.names, all);
  EXPECT_EQ(crossed.exit_error, "thresholds on metrics 'iterations' have been crossed");

  const SeenEvents missing = run_with_subscriber("", "/t/missing.js");
  EXPECT_EQ(missing.names, std::vector<std::string>{"Exit"});
  EXPECT_FALSE(missing.exit_error.empty());
}

// The run stops in the reverse order of starting: the VUs' metrics, the signal trap, the sample flow,
// the thresholds, the outputs, the summary; then Exit is announced and the last line logged.
TEST(RunEvents, TakeDownInReverseStartOrder) {
  const SeenEvents seen = run_with_subscriber(
      "export const options = { iterations: 1, thresholds: { iterations: ['count>=1'] } };\n"
      "export default function () {}\n",
      "/t/script.js", {"--verbose"});
  const std::vector<std::string> order{"Stopping vus and vux_max metrics emission",
                                       "Releasing signal trap",
                                       "Waiting for metrics and traces processing to finish",
                                       "Finalizing thresholds",
                                       "Stopping outputs",
                                       "Generating the end-of-test summary",
                                       "subscriber heard Exit",
                                       "Everything has finished, exiting vexa normally"};
  std::size_t at = 0;
  for (const std::string& line : order) {
    const std::size_t found = seen.log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "'" << line << "' missing after position " << at << " of:\n" << seen.log;
    at = found;
  }
}

}  // namespace
}  // namespace vexa::cli
