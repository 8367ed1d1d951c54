#pragma once

#include <cstdint>
#include <string>

namespace vexa::scheduler {

// Where the run stands; the numbers are part of the control API.
enum class ExecutionStatus : std::uint32_t {
  created = 0,
  init_vus = 1,
  init_executors = 2,
  init_done = 3,
  paused_before_run = 4,
  started = 5,
  setup = 6,
  running = 7,
  teardown = 8,
  ended = 9,
  interrupted = 10,
  marked_as_failed = 11,
};

// "Created", "InitVUs", ...; "ExecutionStatus(N)" for a number outside the table.
std::string to_string(ExecutionStatus status);

}  // namespace vexa::scheduler
