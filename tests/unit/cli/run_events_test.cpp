#include <gtest/gtest.h>

#include <thread>

#include "base/memory_file_system.h"
#include "cli/execute.h"
#include "unit/cli/cli_fixture.h"

namespace vexa::cli {
namespace {

// What a subscriber to every run event saw: the events' names in order, and the Exit's error text.
struct SeenEvents {
  std::vector<std::string> names;
  std::string exit_error;
};

// Runs `vexa run` on a script kept on a memory disk, with a subscriber that answers every run event.
SeenEvents run_with_subscriber(const std::string& script, const std::string& argument) {
  testing::CapturedState captured(
      {"run", "--address", "", "--quiet", "--no-usage-report", "--config=/t/config.json", argument});
  auto disk = std::make_shared<base::MemoryFileSystem>();
  EXPECT_TRUE(disk->write_file("/t/script.js", script));
  EXPECT_TRUE(disk->write_file("/t/config.json", "{}"));
  captured.state->file_system = disk;
  captured.state->get_working_directory = []() -> base::Result<std::string> { return std::string("/t"); };

  auto [id, queue] = captured.state->events->subscribe(
      {base::EventType::init, base::EventType::test_start, base::EventType::test_end, base::EventType::exit});
  SeenEvents seen;
  // The run removes every subscription once Exit is answered, which closes the queue.
  std::thread subscriber([&seen, queue = queue]() mutable {
    while (auto event = queue.receive()) {
      seen.names.push_back(base::event_type_name(event->type));
      if (const auto* exit = std::get_if<base::ExitData>(&event->data); exit != nullptr && exit->error) {
        seen.exit_error = exit->error->message();
      }
      event->done();
    }
  });
  execute_command_line(*captured.state);
  subscriber.join();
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

}  // namespace
}  // namespace vexa::cli
