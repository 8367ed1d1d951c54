#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "metrics/system_tag.h"
#include "net/dns_config.h"
#include "net/hostname_trie.h"
#include "net/hosts.h"
#include "net/ip_net.h"
#include "net/ip_pool.h"
#include "net/tls_auth.h"
#include "net/tls_cipher_suites.h"
#include "net/tls_version.h"
#include "scenarios/execution_segment.h"
#include "scenarios/execution_segment_sequence.h"
#include "scenarios/scenario_configs.h"
#include "scenarios/stage.h"

namespace vexa::config {

// The user agent every request carries unless the test sets another.
inline constexpr std::string_view k_default_user_agent = "Orlune vexa/2.0.0-rc1";

// A test's options. Every field is nullable (or optional): a layer that leaves one unspecified
// never overrides a layer that specified it.
struct Options {
  base::NullBool paused;
  base::NullInt vus = base::NullInt::unset(1);
  base::NullDuration duration;
  base::NullInt iterations;
  std::optional<std::vector<scenarios::Stage>> stages;
  std::optional<scenarios::ScenarioConfigs> scenarios;
  std::optional<scenarios::ExecutionSegment> execution_segment;
  std::optional<scenarios::ExecutionSegmentSequence> execution_segment_sequence;
  base::NullBool no_setup;
  base::NullDuration setup_timeout;
  base::NullBool no_teardown;
  base::NullDuration teardown_timeout;
  base::NullInt rps;
  net::DnsConfig dns;
  base::NullInt max_redirects = base::NullInt::unset(10);
  base::NullString user_agent = base::NullString::unset(std::string(k_default_user_agent));
  base::NullInt batch = base::NullInt::unset(20);
  base::NullInt batch_per_host = base::NullInt::unset(6);
  base::NullString http_debug;
  base::NullBool insecure_skip_tls_verify;
  std::optional<net::TlsCipherSuites> tls_cipher_suites;
  std::optional<net::TlsVersions> tls_version;
  std::optional<std::vector<net::TlsAuth>> tls_auth;
  base::NullBool throw_errors;
  // Metric name to its threshold definitions, read by the thresholds themselves.
  std::optional<std::map<std::string, nlohmann::json>> thresholds;
  std::optional<std::vector<net::IpNet>> blacklist_ips;
  std::optional<net::HostnameTrie> block_hostnames;
  std::optional<net::Hosts> hosts;
  base::NullBool no_connection_reuse;
  base::NullBool no_vu_connection_reuse;
  base::NullDuration min_iteration_duration;
  std::optional<nlohmann::json> cloud;
  std::optional<std::map<std::string, nlohmann::json>> external;
  std::optional<std::vector<std::string>> summary_trend_stats;
  base::NullString summary_time_unit;
  std::optional<metrics::SystemTagSet> system_tags;
  std::map<std::string, std::string> run_tags;
  base::NullInt metric_samples_buffer_size = base::NullInt::unset(1000);
  base::NullBool no_cookies_reset;
  base::NullBool discard_response_bodies;
  // Never read from or written to JSON.
  base::NullString console_output;
  std::optional<net::IpPool> local_ips;

  // This layer with the specified fields of a higher layer laid over it.
  Options applied(const Options& higher) const;
  void apply(const Options& higher);

  // The problems of the options alone (segments against their sequence, scenarios, time-outs).
  std::vector<base::Error> validate() const;

  // Calls the callback with the JSON key and the JSON value of every specified field.
  void for_each_specified(const std::function<void(std::string_view key, const nlohmann::json& value)>& callback) const;
};

// Whether reading JSON refuses keys that no field has.
enum class UnknownKeys : std::uint8_t { refuse, ignore };

// Reads the fields of a JSON object; with UnknownKeys::ignore, keys of other records are skipped.
base::Status read_options_json(Options& options, const nlohmann::json& object, UnknownKeys unknown_keys);
// Writes every field that JSON carries, unspecified ones as null.
void write_options_json(const Options& options, nlohmann::ordered_json& object);
// Reads the fields that have a VEXA_ environment variable.
base::Status read_options_environment(Options& options, const std::map<std::string, std::string>& environment);

}  // namespace vexa::config
