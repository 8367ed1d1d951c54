#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace vexa::dashboard {

// The dashboard's settings: environment first, then the output argument (a URL query string).
struct DashboardOptions {
  static constexpr int k_default_port = 5665;

  int port = k_default_port;
  // Empty: the loopback interface only; a test's live data is not published to the network unless
  // the user names a host to listen on.
  std::string host;
  base::Duration period = std::chrono::seconds(10);
  bool open = false;
  // The HTML report written at the end; empty for none.
  std::string export_file;
  // Every event but "config" as JSON lines; empty for none.
  std::string record_file;
  // Tag names that split metrics into submetrics.
  std::vector<std::string> tags{"group"};

  // "host:port" to listen on, the host bracketed when it holds ":"; empty when the port is negative.
  std::string listen_address() const;
  // "http://host:port" as browsers reach the listen address.
  std::string url(int bound_port) const;
};

// Reads the VEXA_WEB_DASHBOARD_* variables, then the argument's keys that are present and not empty.
base::Result<DashboardOptions> read_dashboard_options(const std::map<std::string, std::string>& environment,
                                                      std::string_view argument);

// The period used for a plan that ends at `end_offset`: a multiple of `period` so that a test never
// has more than 2880 periods.
base::Duration effective_period(base::Duration period, base::Duration end_offset);

}  // namespace vexa::dashboard
