/*
 * Turns exit codes and abort reasons into fixed text names, through two independent switches that
 * share no state. Both return views of string literals, so a result stays valid for the whole run
 * and can be kept without copying.
 */
#include "base/exit_code.h"

namespace vexa::base {

std::string_view exit_code_name(ExitCode code) {
  switch (code) {
    case ExitCode::success: return "Success";
    case ExitCode::cloud_test_failed: return "ExitCloudTestFailed";
    case ExitCode::cloud_progress_failed: return "ExitCloudProgressFailed";
    case ExitCode::thresholds_crossed: return "ExitThresholdsCrossed";
    case ExitCode::setup_timed_out: return "ExitSetupTimedOut";
    case ExitCode::teardown_timed_out: return "ExitTeardownTimedOut";
    case ExitCode::other_timeout: return "ExitOtherTimeout";
    case ExitCode::engine_stopped: return "ExitEngineStopped";
    case ExitCode::bad_config: return "ExitBadConfig";
    case ExitCode::aborted_externally: return "ExitAbortedExternally";
    case ExitCode::api_server_failed: return "ExitAPIServerFailed";
    case ExitCode::script_error: return "ExitScriptError";
    case ExitCode::aborted_by_script: return "ExitAbortedByScript";
    case ExitCode::panic: return "ExitPanic";
    case ExitCode::marked_failed: return "ExitMarkedFailed";
  }
  // The switch has no default case, so a compiler that checks enum switches can point at a newly
  // added code that has no name yet. A value cast from an unlisted integer, such as 50, ends up
  // here.
  return "ExitUnknown";
}

std::string_view abort_reason_name(AbortReason reason) {
  switch (reason) {
    case AbortReason::user_stop: return "ReasonUserStop";
    case AbortReason::threshold_run: return "ReasonThresholdRun";
    case AbortReason::threshold_end: return "ReasonThresholdEnd";
    case AbortReason::script_error: return "ReasonScriptError";
    case AbortReason::script_abort: return "ReasonScriptAbort";
    case AbortReason::timeout: return "ReasonTimeout";
    case AbortReason::output_error: return "ReasonOutputError";
  }
  // Reached for a value that no enumerator has, such as 0, since the reasons start at 1.
  return "ReasonUnknown";
}

}  // namespace vexa::base
