#pragma once

#include <cstdint>
#include <string_view>

namespace vexa::base {

// How the process ends; the first code attached to an error decides it.
enum class ExitCode : std::uint8_t {
  success = 0,
  cloud_test_failed = 97,
  cloud_progress_failed = 98,
  thresholds_crossed = 99,
  setup_timed_out = 100,
  teardown_timed_out = 101,
  other_timeout = 102,
  engine_stopped = 103,
  bad_config = 104,
  aborted_externally = 105,
  api_server_failed = 106,
  script_error = 107,
  aborted_by_script = 108,
  panic = 109,
  marked_failed = 110,
};

// Why a test run was aborted; reported to outputs that track run status.
enum class AbortReason : std::uint8_t {
  user_stop = 1,
  threshold_run = 2,
  threshold_end = 3,
  script_error = 4,
  script_abort = 5,
  timeout = 6,
  output_error = 7,
};

// The exit status used when a failing command's error carries no exit code.
inline constexpr int k_exit_status_without_code = 255;

std::string_view exit_code_name(ExitCode code);
std::string_view abort_reason_name(AbortReason reason);

}  // namespace vexa::base
