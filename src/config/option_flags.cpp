/*
 * Declares the test's command-line flags and turns what the user typed into Options and Config.
 * The add_to methods bind flags to member variables and remember each CLI11 option under its long
 * name; after CLI11 has parsed, the read methods convert the members and ask those options whether
 * the flag was present. That difference is kept in the result, where a default is stored as unset
 * and a typed value as set. The calls must come in the order add_to, parse, read. The flag objects
 * must stay in place until the parse is done, and the CLI::App must still exist during read.
 */
#include "config/option_flags.h"

#include <CLI/CLI.hpp>
#include <charconv>

#include "base/duration.h"
#include "base/message_format.h"
#include "config/flags.h"
#include "config/option_values.h"
#include "metrics/trend_columns.h"

namespace vexa::config {

namespace {

const std::string k_dns_help =
    "DNS resolver configuration. Possible ttl values are: 'inf' for a persistent cache, '0' to disable the cache, or "
    "a positive duration, e.g. '1s', '1m', etc. Milliseconds are assumed if no unit is provided. Possible select "
    "values to return a single IP are: 'first', 'random' or 'roundRobin'. Possible policy values are: 'preferIPv4', "
    "'preferIPv6', 'onlyIPv4', 'onlyIPv6' or 'any'.";

// Shown in help only. Changing it doesn't change what read() returns, which leaves
// summary_trend_stats alone when the flag is absent.
const std::string k_default_trend_stats = "avg,min,med,max,p(90),p(95)";

// The format takes the text before the flag, the reverse of the parameters. `flag` comes without
// dashes, since the message adds them.
base::Error invalid_flag_value(const std::string& flag, const std::string& text, const std::string& reason) {
  return base::Error(base::format_message("invalid argument %q for \"--%s\" flag: %s", text, flag, reason));
}

}  // namespace

// The map keys repeat the long names without dashes, and read() looks them up by the same strings.
// A key that differs between the two places still compiles, but given() then reports the flag as
// absent even when the user typed it.
void OptionFlags::add_to(CLI::App& command) {
  auto& options = m_options;
  options["paused"] = add_bool_flag(command, "-p,--paused", m_paused, "start the test in a paused state");
  // The final "1" is help text. The number used when the flag is absent comes from the initial
  // text of m_vus, so the two have to be changed together.
  options["vus"] = add_typed_flag(command, "-u,--vus", m_vus, "int", "number of virtual users", "1");
  options["duration"] = add_typed_flag(command, "-d,--duration", m_duration, "duration", "test duration limit", "");
  options["iterations"] = add_typed_flag(command, "-i,--iterations", m_iterations, "int",
                                         "script total iteration limit (among all VUs)", "");
  options["stage"] = add_text_list_flag(command, "-s,--stage", m_stages, "add a `stage`, as `[duration]:[target]`");
  options["execution-segment"] = add_text_flag(command, "--execution-segment", m_execution_segment,
                                               "limit execution to the specified segment, e.g. 10%, 1/3, 0.2:2/3", "");
  options["execution-segment-sequence"] = add_text_flag(
      command, "--execution-segment-sequence", m_execution_segment_sequence, "the execution segment sequence", "");
  options["no-setup"] = add_bool_flag(command, "--no-setup", m_no_setup, "don't run setup()");
  options["no-teardown"] = add_bool_flag(command, "--no-teardown", m_no_teardown, "don't run teardown()");
  options["rps"] = add_typed_flag(command, "--rps", m_rps, "int", "limit requests per second", "");
  // The default shown is produced from a default-constructed DnsConfig, so help follows any change
  // to those defaults.
  options["dns"] = add_text_flag(command, "--dns", m_dns, k_dns_help, net::DnsConfig().to_text());
  options["max-redirects"] =
      add_typed_flag(command, "--max-redirects", m_max_redirects, "int", "follow at most n redirects", "10");
  options["user-agent"] = add_text_flag(command, "--user-agent", m_user_agent, "user agent for http requests",
                                        std::string(k_default_user_agent));
  options["batch"] = add_typed_flag(command, "--batch", m_batch, "int", "max parallel batch reqs", "20");
  options["batch-per-host"] =
      add_typed_flag(command, "--batch-per-host", m_batch_per_host, "int", "max parallel batch reqs per host", "6");
  // "--http-debug" alone stores "headers", and "--http-debug=full" stores "full". The equals sign
  // is required: in "--http-debug full" the second word is not taken as the value.
  options["http-debug"] = add_optional_value_flag(
      command, "--http-debug", m_http_debug, "headers",
      "log all HTTP requests and responses. Excludes body by default. To include body use '--http-debug=full'");
  options["insecure-skip-tls-verify"] = add_bool_flag(command, "--insecure-skip-tls-verify", m_insecure_skip_tls_verify,
                                                      "skip verification of TLS certificates");
  options["throw"] =
      add_bool_flag(command, "-w,--throw", m_throw, "throw warnings (like failed http requests) as errors");
  options["blacklist-ip"] =
      add_text_list_flag(command, "--blacklist-ip", m_blacklist_ips, "blacklist an `ip range` from being called")
          ->delimiter(',');
  options["block-hostnames"] =
      add_text_list_flag(
          command, "--block-hostnames", m_block_hostnames,
          "block a case-insensitive hostname `pattern`, with optional leading wildcard, from being called")
          ->delimiter(',');
  options["no-connection-reuse"] =
      add_bool_flag(command, "--no-connection-reuse", m_no_connection_reuse, "disable keep-alive connections");
  options["no-vu-connection-reuse"] = add_bool_flag(command, "--no-vu-connection-reuse", m_no_vu_connection_reuse,
                                                    "don't reuse connections between iterations");
  options["min-iteration-duration"] =
      add_typed_flag(command, "--min-iteration-duration", m_min_iteration_duration, "duration",
                     "minimum amount of time vexa will take executing a single iteration", "");
  options["summary-trend-stats"] =
      add_text_list_flag(command, "--summary-trend-stats", m_summary_trend_stats,
                         base::format_message("define `stats` for trend metrics (response times), one or more as "
                                              "'avg,p(95),...' (default '%s')",
                                              k_default_trend_stats))
          ->delimiter(',');
  options["summary-time-unit"] =
      add_text_flag(command, "--summary-time-unit", m_summary_time_unit,
                    "define the time unit used to display the trend stats. Possible units are: 's', 'ms' and 'us'", "");
  options["system-tags"] =
      add_text_list_flag(command, "--system-tags", m_system_tags,
                         base::format_message("only include these system tags in metrics (default %q)",
                                              metrics::SystemTagSet::default_set().set_string()))
          ->delimiter(',');
  // No delimiter here, because a comma may belong to the value: "--tag name=a,b" is one tag whose
  // value is "a,b".
  options["tag"] =
      add_text_list_flag(command, "--tag", m_tags, "add a `tag` to be applied to all samples, as `[name]=[value]`");
  options["discard-response-bodies"] = add_bool_flag(command, "--discard-response-bodies", m_discard_response_bodies,
                                                     "Read but don't process or save HTTP response bodies");
  options["console-output"] = add_text_flag(command, "--console-output", m_console_output,
                                            "redirects the console logging to the provided output file", "");
  options["local-ips"] = add_text_flag(command, "--local-ips", m_local_ips,
                                       "Client IP Ranges and/or CIDRs from which each VU will be making requests, e.g. "
                                       "'192.168.220.1,192.168.0.10-192.168.0.25', 'fd:1::0/120', etc.",
                                       "");
}

// Uses find rather than operator[], so an unregistered name gives false and adds no entry to the
// map.
bool OptionFlags::given(const std::string& name) const {
  auto found = m_options.find(name);
  return found != m_options.end() && option_given(found->second);
}

// Parses the text even when the flag is absent, so the member behind it must start out as a valid
// number; an empty text is an error. from_chars stops at the first character it can't use, hence
// the check that it reached the end: "10" passes, "10x" fails. A leading plus or space and a value
// beyond 64 bits fail too, with the same message, while "-1" is accepted, as no range is checked
// here.
template <typename Target>
base::Status OptionFlags::read_number(const std::string& name, const std::string& text, Target& target) const {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return base::fail(invalid_flag_value(name, text, "not a whole number"));
  }
  // Both branches carry the number; only the mark differs, so a default isn't mistaken for the
  // user's choice.
  target = given(name) ? Target::of(value) : Target::unset(value);
  return {};
}

// Stops at the first failure in the order of the code below, not the order on the command line, so
// of two bad flags only one is reported. It changes no member and can be called again.
base::Result<Options> OptionFlags::read() const {
  Options options;
  // "--paused=false" yields a specified false, which is distinct from the unset value of an absent
  // flag.
  auto boolean = [&](const std::string& name, bool value) {
    return given(name) ? base::NullBool::of(value) : base::NullBool::unset(value);
  };
  // Unlike read_number, this skips an absent flag and leaves the target untouched, so the member's
  // text may be empty.
  auto duration = [&](const std::string& name, const std::string& text, base::NullDuration& target) -> base::Status {
    if (!given(name)) return {};
    auto parsed = base::parse_duration(text);
    if (!parsed) return base::fail(invalid_flag_value(name, text, parsed.error().message()));
    target = base::NullDuration::of(*parsed);
    return {};
  };

  options.paused = boolean("paused", m_paused);
  if (auto read = read_number("vus", m_vus, options.vus); !read) return base::fail(read.error());
  if (auto read = duration("duration", m_duration, options.duration); !read) return base::fail(read.error());
  // Parsed only when given, so iterations carries no default number, in contrast to vus.
  if (given("iterations")) {
    if (auto read = read_number("iterations", m_iterations, options.iterations); !read) return base::fail(read.error());
  }

  // A.1: stages, in order; each must have a duration.
  if (given("stage")) {
    options.stages.emplace();
    for (std::size_t index = 0; index < m_stages.size(); ++index) {
      auto stage = scenarios::parse_stage(m_stages[index]);
      // The index counts from zero: if the second of two stages is bad, the message names stage 1.
      if (!stage) return base::fail(base::format_message("error for stage %d: %w", index, stage.error()));
      // A stage can parse successfully and still lack a duration, so this needs its own check.
      if (!stage->duration.valid()) {
        return base::fail(base::format_message("stage %d doesn't have a specified duration", index));
      }
      options.stages->push_back(*stage);
    }
  }
  // A.2: segments keep their own errors.
  if (given("execution-segment")) {
    auto segment = scenarios::parse_execution_segment(m_execution_segment);
    if (!segment) return base::fail(segment.error());
    options.execution_segment = *segment;
  }
  // The segment and the sequence are parsed independently; whether they fit together is not
  // checked here.
  if (given("execution-segment-sequence")) {
    auto sequence = scenarios::parse_execution_segment_sequence(m_execution_segment_sequence);
    if (!sequence) return base::fail(sequence.error());
    options.execution_segment_sequence = *sequence;
  }
  options.no_setup = boolean("no-setup", m_no_setup);
  options.no_teardown = boolean("no-teardown", m_no_teardown);
  if (auto read = read_number("rps", m_rps, options.rps); !read) return base::fail(read.error());
  // A.11: the default text reads as the defaults, unspecified.
  if (!m_dns.empty()) {
    auto dns = net::DnsConfig::from_text(m_dns);
    if (!dns) return base::fail(dns.error());
    options.dns = *dns;
  }
  if (auto read = read_number("max-redirects", m_max_redirects, options.max_redirects); !read) {
    return base::fail(read.error());
  }
  // Testing for presence rather than for text means that an empty user agent, if given, still
  // counts as specified.
  if (given("user-agent")) options.user_agent = base::NullString::of(m_user_agent);
  if (auto read = read_number("batch", m_batch, options.batch); !read) return base::fail(read.error());
  if (auto read = read_number("batch-per-host", m_batch_per_host, options.batch_per_host); !read) {
    return base::fail(read.error());
  }
  if (given("http-debug")) options.http_debug = base::NullString::of(m_http_debug);
  options.insecure_skip_tls_verify = boolean("insecure-skip-tls-verify", m_insecure_skip_tls_verify);
  options.throw_errors = boolean("throw", m_throw);

  // A.4: CIDR ranges, in order.
  if (given("blacklist-ip")) {
    options.blacklist_ips.emplace();
    for (const auto& text : m_blacklist_ips) {
      auto range = net::IpNet::parse(text);
      // One bad range fails the whole read; the ranges already collected are dropped with the
      // local options.
      if (!range) return base::fail(base::format_message("error parsing blacklist-ip '%s': %w", text, range.error()));
      options.blacklist_ips->push_back(*range);
    }
  }
  // A.5: host-name patterns.
  if (given("block-hostnames")) {
    auto patterns = net::HostnameTrie::from_patterns(m_block_hostnames);
    if (!patterns) return base::fail(patterns.error());
    options.block_hostnames = *patterns;
  }
  options.no_connection_reuse = boolean("no-connection-reuse", m_no_connection_reuse);
  options.no_vu_connection_reuse = boolean("no-vu-connection-reuse", m_no_vu_connection_reuse);
  if (auto read = duration("min-iteration-duration", m_min_iteration_duration, options.min_iteration_duration); !read) {
    return base::fail(read.error());
  }
  // A.7: trend statistics must be ones the summary can compute.
  if (given("summary-trend-stats")) {
    // The list arrives already split at commas, so "avg,p(95)" is checked as two names. It is
    // stored only if the check passes.
    if (auto valid = metrics::validate_trend_columns(m_summary_trend_stats); !valid) return base::fail(valid.error());
    options.summary_trend_stats = m_summary_trend_stats;
  }
  // A.8
  if (!m_summary_time_unit.empty()) {
    // The comparison is exact, so "MS" is rejected. An empty text never gets here and counts as no
    // choice.
    if (m_summary_time_unit != "s" && m_summary_time_unit != "ms" && m_summary_time_unit != "us") {
      return base::fail(
          base::format_message("invalid summary time unit '%s', use 's', 'ms' or 'us'", m_summary_time_unit));
    }
    options.summary_time_unit = base::NullString::of(m_summary_time_unit);
  }
  // A.3: unknown system tag names are ignored.
  if (given("system-tags")) options.system_tags = metrics::SystemTagSet::from_names(m_system_tags);
  // A.9: tags; a later tag with the same name wins.
  for (const auto& text : m_tags) {
    // Only the first equals sign separates, so "query=a=b" gives the name "query" and the value
    // "a=b".
    auto equals = text.find('=');
    const char* problem = nullptr;
    if (text.empty()) {
      problem = "invalid tag, empty string";
    } else if (equals == std::string::npos || equals + 1 == text.size()) {
      problem = "invalid tag, empty value";
    } else if (equals == 0) {
      problem = "invalid tag, empty name";
    }
    if (problem != nullptr) {
      return base::fail(base::format_message("error parsing tag '%s': %w", text, base::Error(problem)));
    }
    options.run_tags[text.substr(0, equals)] = text.substr(equals + 1);
  }
  options.discard_response_bodies = boolean("discard-response-bodies", m_discard_response_bodies);
  if (!m_console_output.empty()) options.console_output = base::NullString::of(m_console_output);
  if (given("local-ips")) {
    auto pool = net::IpPool::parse(m_local_ips);
    if (!pool) return base::fail(pool.error());
    options.local_ips = *pool;
  }
  // No flag sets this one. The 1000 is marked unset so that it doesn't pass for a command-line
  // choice.
  options.metric_samples_buffer_size = base::NullInt::unset(1000);
  return options;
}

// These flags are kept in this class's own map, apart from those of OptionFlags, so both add_to
// methods must run before the parse.
void ConfigFlags::add_to(CLI::App& command) {
  // There is no delimiter, so a comma inside a `uri` is kept; several outputs need the flag
  // repeated.
  m_options["out"] = add_text_list_flag(command, "-o,--out", m_out, "`uri` for an external metrics database");
  m_options["linger"] = add_bool_flag(command, "-l,--linger", m_linger, "keep the API server alive past test end");
  m_options["no-usage-report"] =
      add_bool_flag(command, "--no-usage-report", m_no_usage_report,
                    "don't send anonymous usagestats (https://orlune.com/docs/vexa/usage-collection)");
}

// Reads the test options first and passes their error on unchanged, so no partly filled Config is
// ever returned.
base::Result<Config> ConfigFlags::read(const OptionFlags& option_flags) const {
  auto options = option_flags.read();
  if (!options) return base::fail(options.error());
  Config config;
  config.options = std::move(*options);
  config.out = m_out;
  auto boolean = [&](const std::string& name, bool value) {
    auto found = m_options.find(name);
    return found != m_options.end() && option_given(found->second) ? base::NullBool::of(value)
                                                                   : base::NullBool::unset(value);
  };
  config.linger = boolean("linger", m_linger);
  config.no_usage_report = boolean("no-usage-report", m_no_usage_report);
  // No flag stands behind this value: it is fixed at true and marked as specified, unlike the two
  // above, which are unset when their flag is absent.
  config.no_archive_upload = base::NullBool::of(true);
  return config;
}

}  // namespace vexa::config
