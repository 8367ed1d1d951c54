/*
 * Ties each option's member to its outside names in one X-macro table, and offers a template that
 * walks the table. VEXA_OPTION_FIELDS applies the macro it is given to one row after another, and
 * visit_option_fields supplies a macro that turns a row into a visitor call. The names are spelled
 * out because they don't follow from the member: throw_errors is "throw" in JSON, and run_tags is
 * read from VEXA_TAGS. A new option needs both a member in Options and a row here; without the
 * row, code that goes through the visitor passes over it silently.
 */
#pragma once

#include <string_view>

#include "config/options.h"

namespace vexa::config {

// How one option is named outside the program.
struct OptionField {
  // The JSON key; empty when the option never appears in JSON.
  std::string_view json_key;
  // The environment variable; empty when the environment does not set it.
  std::string_view environment_name;
};

// Every option in declaration order: member, JSON key, environment variable.
#define VEXA_OPTION_FIELDS(X)                                                                 \
  X(paused, "paused", "VEXA_PAUSED")                                                          \
  X(vus, "vus", "VEXA_VUS")                                                                   \
  X(duration, "duration", "VEXA_DURATION")                                                    \
  X(iterations, "iterations", "VEXA_ITERATIONS")                                              \
  X(stages, "stages", "VEXA_STAGES")                                                          \
  X(scenarios, "scenarios", "")                                                               \
  X(execution_segment, "executionSegment", "")                                                \
  X(execution_segment_sequence, "executionSegmentSequence", "")                               \
  X(no_setup, "noSetup", "VEXA_NO_SETUP")                                                     \
  X(setup_timeout, "setupTimeout", "VEXA_SETUP_TIMEOUT")                                      \
  X(no_teardown, "noTeardown", "VEXA_NO_TEARDOWN")                                            \
  X(teardown_timeout, "teardownTimeout", "VEXA_TEARDOWN_TIMEOUT")                             \
  X(rps, "rps", "VEXA_RPS")                                                                   \
  X(dns, "dns", "VEXA_DNS")                                                                   \
  X(max_redirects, "maxRedirects", "VEXA_MAX_REDIRECTS")                                      \
  X(user_agent, "userAgent", "VEXA_USER_AGENT")                                               \
  X(batch, "batch", "VEXA_BATCH")                                                             \
  X(batch_per_host, "batchPerHost", "VEXA_BATCH_PER_HOST")                                    \
  X(http_debug, "httpDebug", "VEXA_HTTP_DEBUG")                                               \
  X(insecure_skip_tls_verify, "insecureSkipTLSVerify", "VEXA_INSECURE_SKIP_TLS_VERIFY")       \
  X(tls_cipher_suites, "tlsCipherSuites", "VEXA_TLS_CIPHER_SUITES")                           \
  X(tls_version, "tlsVersion", "")                                                            \
  X(tls_auth, "tlsAuth", "VEXA_TLSAUTH")                                                      \
  X(throw_errors, "throw", "VEXA_THROW")                                                      \
  X(thresholds, "thresholds", "VEXA_THRESHOLDS")                                              \
  X(blacklist_ips, "blacklistIPs", "VEXA_BLACKLIST_IPS")                                      \
  X(block_hostnames, "blockHostnames", "VEXA_BLOCK_HOSTNAMES")                                \
  X(hosts, "hosts", "VEXA_HOSTS")                                                             \
  X(no_connection_reuse, "noConnectionReuse", "VEXA_NO_CONNECTION_REUSE")                     \
  X(no_vu_connection_reuse, "noVUConnectionReuse", "VEXA_NO_VU_CONNECTION_REUSE")             \
  X(min_iteration_duration, "minIterationDuration", "VEXA_MIN_ITERATION_DURATION")            \
  X(cloud, "cloud", "")                                                                       \
  X(external, "ext", "")                                                                      \
  X(summary_trend_stats, "summaryTrendStats", "VEXA_SUMMARY_TREND_STATS")                     \
  X(summary_time_unit, "summaryTimeUnit", "VEXA_SUMMARY_TIME_UNIT")                           \
  X(system_tags, "systemTags", "VEXA_SYSTEM_TAGS")                                            \
  X(run_tags, "tags", "VEXA_TAGS")                                                            \
  X(metric_samples_buffer_size, "metricSamplesBufferSize", "VEXA_METRIC_SAMPLES_BUFFER_SIZE") \
  X(no_cookies_reset, "noCookiesReset", "VEXA_NO_COOKIES_RESET")                              \
  X(discard_response_bodies, "discardResponseBodies", "VEXA_DISCARD_RESPONSE_BODIES")         \
  X(console_output, "", "VEXA_CONSOLE_OUTPUT")                                                \
  X(local_ips, "", "VEXA_LOCAL_IPS")

// Calls visitor(field, member of each record...) for every option in declaration order. Generic code
// over the fields (JSON, environment, merging) goes through this one list.
template <typename Visitor, typename... OptionsTypes>
void visit_option_fields(Visitor&& visitor, OptionsTypes&... options) {
// Each row becomes one statement, and the pack expands inside it: with two records a and b, the
// vus row calls visitor(field, a.vus, b.vus). The members differ in type from row to row, so the
// visitor has to be generic or overloaded for them all. Constness is deduced per record, which
// lets a caller pair a const source with a target that it modifies. The visitor is called
// repeatedly as an lvalue, so state it holds carries over from one option to the next. The helper
// macro is undefined right after use to keep it from leaking into files that include this header.
#define VEXA_VISIT_OPTION(member, key, environment) visitor(OptionField{key, environment}, options.member...);
  VEXA_OPTION_FIELDS(VEXA_VISIT_OPTION)
#undef VEXA_VISIT_OPTION
}

}  // namespace vexa::config
