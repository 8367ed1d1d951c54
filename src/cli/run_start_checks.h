#pragma once

#include "base/error.h"
#include "cli/global_state.h"
#include "config/options.h"
#include "config/runtime_options.h"

namespace vexa::cli {

// Settings that would otherwise turn out wrong only where they are first used, on every request
// or debug call of every VU while the run still ends well: the DNS cache lifetime, the client
// certificates and their key passwords, and the debug adapter's address (VEXA_DEBUG_DAP). Also
// refuses a traces output, which this build cannot export to yet. Every problem is reported in
// one error with exit code 104.
base::Status check_run_settings(const config::Options& options, const config::RuntimeOptions& runtime_options,
                                const Environment& environment);

}  // namespace vexa::cli
