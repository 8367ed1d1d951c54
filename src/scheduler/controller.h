#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::scheduler {

// Data shared between the instances of one test: the JSON text, or none.
using SharedData = std::optional<std::string>;
using DataProducer = std::function<base::Result<SharedData>()>;
// Waits for the other instances to reach an event.
using EventWait = std::function<base::Status()>;

// The events of a run, in order, and the data ids.
inline constexpr std::string_view k_event_init_start = "scheduler-init-start";
inline constexpr std::string_view k_event_init_done = "scheduler-init-done";
inline constexpr std::string_view k_event_run_start = "scheduler-run-start";
inline constexpr std::string_view k_event_ready_to_run_setup = "test-ready-to-run-setup";
inline constexpr std::string_view k_event_setup_done = "setup-done";
inline constexpr std::string_view k_event_execution_done = "execution-done";
inline constexpr std::string_view k_event_teardown_done = "teardown-done";
inline constexpr std::string_view k_event_run_done = "scheduler-run-done";
inline constexpr std::string_view k_data_setup = "setup";
inline constexpr std::string_view k_data_teardown = "teardown";

// Coordination of the instances that run one test together.
class Controller {
 public:
  virtual ~Controller() = default;
  // The data of id: produced by one instance (the producer runs there), shared with the others.
  virtual base::Result<SharedData> get_or_create_data(std::string_view id, const DataProducer& producer) = 0;
  virtual base::Status signal(std::string_view event, const std::optional<base::Error>& error) = 0;
  virtual EventWait subscribe(std::string_view event) = 0;
};

// A single instance: the producer always runs here, and nobody is waited for.
class LocalController final : public Controller {
 public:
  base::Result<SharedData> get_or_create_data(std::string_view, const DataProducer& producer) override {
    return producer();
  }
  base::Status signal(std::string_view, const std::optional<base::Error>&) override { return {}; }
  EventWait subscribe(std::string_view) override {
    return [] { return base::Status(); };
  }
};

// Subscribe, signal (its failure is returned), then wait.
inline base::Status signal_and_wait(Controller& controller, std::string_view event) {
  EventWait wait = controller.subscribe(event);
  if (base::Status signalled = controller.signal(event, std::nullopt); !signalled) return signalled;
  return wait();
}

// Signal-and-wait when status succeeded; otherwise signal the error and return it.
inline base::Status signal_error_or_wait(Controller& controller, std::string_view event, base::Status status) {
  if (status) return signal_and_wait(controller, event);
  // The instance's own error matters more than a failure to tell the others about it.
  (void)controller.signal(event, status.error());
  return status;
}

}  // namespace vexa::scheduler
