/*
 * Checks settings before a test starts and reports all problems together instead of stopping at
 * the first. Each check adds a line to one list, and the list decides between success and a single
 * error with the bad-config exit code.
 */
#include "cli/run_start_checks.h"

#include "base/message_format.h"
#include "debug/dap_address.h"
#include "debug/debug_session.h"
#include "http/tls_setup.h"

namespace vexa::cli {

base::Status check_run_settings(const config::Options& options, const config::RuntimeOptions& runtime_options,
                                const Environment& environment) {
  std::vector<std::string> problems;
  if (auto valid = options.dns.validate(); !valid) {
    problems.push_back(base::format_message("invalid %q option: %s", "dns", valid.error().message()));
  }
  if (options.tls_auth) {
    if (auto loaded = http::check_client_certificates(*options.tls_auth); !loaded) {
      problems.push_back(base::format_message("invalid %q option: %s", "tlsAuth", loaded.error().message()));
    }
  }
  const auto dap = environment.find(std::string(debug::k_dap_address_variable));
  // A variable that is set but empty counts as unset and is not parsed.
  if (dap != environment.end() && !dap->second.empty()) {
    if (auto address = debug::parse_dap_address(dap->second); !address) {
      problems.push_back(
          base::format_message("invalid %s: %s", debug::k_dap_address_variable, address.error().message()));
    }
  }
  const std::string& traces = runtime_options.traces_output.value();
  if (traces != "none") {
    problems.push_back(base::format_message(
        "the traces output %q is not available in this build yet; leave --traces-output (VEXA_TRACES_OUTPUT) "
        "unset or set it to \"none\"",
        traces));
  }

  if (problems.empty()) return {};
  // One problem is reported as it is. Two become "the test cannot start:" followed by two lines,
  // each indented with a tab and a dash.
  std::string message = problems.front();
  if (problems.size() > 1) {
    message = "the test cannot start:";
    for (const auto& problem : problems) message += "\n\t- " + problem;
  }
  return base::fail(base::Error(message).with_exit_code_if_none(base::ExitCode::bad_config));
}

}  // namespace vexa::cli
