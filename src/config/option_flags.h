#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/options.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace vexa::config {

// The option flags of a command (--vus, --duration, ...), declared in the options' order. Each flag
// yields its value marked specified only when it was given.
class OptionFlags {
 public:
  void add_to(CLI::App& command);
  // The command-line layer of the options.
  base::Result<Options> read() const;

 private:
  bool given(const std::string& name) const;
  template <typename Target>
  base::Status read_number(const std::string& name, const std::string& text, Target& target) const;

  bool m_paused = false;
  std::string m_vus = "1";
  std::string m_duration;
  std::string m_iterations;
  std::vector<std::string> m_stages;
  std::string m_execution_segment;
  std::string m_execution_segment_sequence;
  bool m_no_setup = false;
  bool m_no_teardown = false;
  std::string m_rps = "0";
  std::string m_dns;
  std::string m_max_redirects = "10";
  std::string m_user_agent;
  std::string m_batch = "20";
  std::string m_batch_per_host = "6";
  std::string m_http_debug;
  bool m_insecure_skip_tls_verify = false;
  bool m_throw = false;
  std::vector<std::string> m_blacklist_ips;
  std::vector<std::string> m_block_hostnames;
  bool m_no_connection_reuse = false;
  bool m_no_vu_connection_reuse = false;
  std::string m_min_iteration_duration;
  std::vector<std::string> m_summary_trend_stats;
  std::string m_summary_time_unit;
  std::vector<std::string> m_system_tags;
  std::vector<std::string> m_tags;
  bool m_discard_response_bodies = false;
  std::string m_console_output;
  std::string m_local_ips;
  std::map<std::string, CLI::Option*> m_options;
};

// The run's own flags: --out, --linger, --no-usage-report.
class ConfigFlags {
 public:
  void add_to(CLI::App& command);
  // The options' layer plus the run's settings; NoArchiveUpload is always set for local runs.
  base::Result<Config> read(const OptionFlags& option_flags) const;

 private:
  std::vector<std::string> m_out;
  bool m_linger = false;
  bool m_no_usage_report = false;
  std::map<std::string, CLI::Option*> m_options;
};

}  // namespace vexa::config
