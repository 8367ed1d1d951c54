/*
 * Builds the dashboard's settings by laying two sources over the struct's defaults: environment
 * variables first, then the keys of a query-string argument, so the argument wins where both give
 * a value. The argument is split and decoded into a list of values per key, and both sources share
 * the same port, period and list parsers. The first value that does not parse ends the read with
 * its error, and no half-filled options are returned. The other functions derive the listen
 * address, the browser URL and a period that suits the length of the test.
 */
#include "dashboard/dashboard_options.h"

#include <charconv>
#include <cmath>

#include "base/message_format.h"
#include "output/config_text.h"

namespace vexa::dashboard {

namespace {

// Key to its values in the order written.
base::Result<std::map<std::string, std::vector<std::string>>> parse_query(std::string_view query) {
  // A key may repeat: "tag=a&tag=b" gives "tag" the list a, b. A key without "=" gets an empty
  // value, and empty pairs, as in "a=1&&b=2", are skipped.
  std::map<std::string, std::vector<std::string>> values;
  while (!query.empty()) {
    const auto ampersand = query.find('&');
    std::string_view pair = query.substr(0, ampersand);
    query = ampersand == std::string_view::npos ? std::string_view{} : query.substr(ampersand + 1);
    if (pair.empty()) continue;
    // Tested before decoding, so only a literal semicolon is refused, not a percent-encoded one.
    if (pair.find(';') != std::string_view::npos) return base::fail("invalid semicolon separator in query");
    const auto equals = pair.find('=');
    auto key = output::percent_decode(pair.substr(0, equals), true);
    if (!key) return base::fail(key.error());
    auto value =
        output::percent_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
    if (!value) return base::fail(value.error());
    values[*key].push_back(std::move(*value));
  }
  return values;
}

// Keeps empty items: "a,,b" gives three, the middle one empty.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const auto comma = text.find(',');
    items.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return items;
}

base::Result<int> parse_port(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error == std::errc::result_out_of_range) {
    return base::fail(base::format_message("strconv.Atoi: parsing %q: value out of range", text));
  }
  // from_chars stops at the first character it cannot use, so "80x" yields 80 and is caught by the
  // end check. A leading minus is accepted, as a negative port turns the server off.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return base::fail(base::format_message("strconv.Atoi: parsing %q: invalid syntax", text));
  }
  return port;
}

base::Result<base::Duration> parse_period(std::string_view text) {
  auto period = base::parse_plain_duration(text);
  if (!period) return base::fail("invalid duration");
  return *period;
}

const std::string* find_variable(const std::map<std::string, std::string>& environment, const std::string& name) {
  const auto found = environment.find(name);
  return found == environment.end() ? nullptr : &found->second;
}

base::Status apply_environment(DashboardOptions& options, const std::map<std::string, std::string>& environment) {
  // An empty variable counts as unset and leaves the default in place.
  if (const auto* port = find_variable(environment, "VEXA_WEB_DASHBOARD_PORT"); port && !port->empty()) {
    auto parsed = parse_port(*port);
    if (!parsed) return base::fail(parsed.error());
    options.port = *parsed;
  }
  if (const auto* host = find_variable(environment, "VEXA_WEB_DASHBOARD_HOST"); host && !host->empty()) {
    options.host = *host;
  }
  if (const auto* period = find_variable(environment, "VEXA_WEB_DASHBOARD_PERIOD"); period && !period->empty()) {
    auto parsed = parse_period(*period);
    if (!parsed) return base::fail(parsed.error());
    options.period = *parsed;
  }
  if (const auto* open = find_variable(environment, "VEXA_WEB_DASHBOARD_OPEN"); open && *open == "true") {
    options.open = true;
  }
  const auto* export_file = find_variable(environment, "VEXA_WEB_DASHBOARD_EXPORT");
  // The second name is consulted only when the first is absent or empty.
  if (export_file == nullptr || export_file->empty())
    export_file = find_variable(environment, "VEXA_WEB_DASHBOARD_REPORT");
  if (export_file != nullptr && !export_file->empty()) options.export_file = *export_file;
  if (const auto* record = find_variable(environment, "VEXA_WEB_DASHBOARD_RECORD"); record && !record->empty()) {
    options.record_file = *record;
  }
  if (const auto* tags = find_variable(environment, "VEXA_WEB_DASHBOARD_TAGS"); tags && !tags->empty()) {
    options.tags = split_list(*tags);
  }
  return {};
}

// The first non-empty value of a key, or null.
const std::string* first_value(const std::map<std::string, std::vector<std::string>>& query, const std::string& key) {
  const auto found = query.find(key);
  // Only the front value counts: "port=&port=80" gives null. The pointer refers into the map,
  // which must outlive its use.
  if (found == query.end() || found->second.empty() || found->second.front().empty()) return nullptr;
  return &found->second.front();
}

base::Status apply_argument(DashboardOptions& options, std::string_view argument) {
  auto query = parse_query(argument);
  if (!query) return base::fail(query.error());
  if (const auto* port = first_value(*query, "port")) {
    auto parsed = parse_port(*port);
    if (!parsed) return base::fail(parsed.error());
    options.port = *parsed;
  }
  if (const auto* host = first_value(*query, "host")) options.host = *host;
  if (const auto* period = first_value(*query, "period")) {
    auto parsed = parse_period(*period);
    if (!parsed) return base::fail(parsed.error());
    options.period = *parsed;
  }
  // "open" alone turns it on, as does "open=true".
  if (const auto found = query->find("open"); found != query->end() && !found->second.empty()) {
    const std::string& value = found->second.front();
    // Any other value, such as "open=false", leaves what the environment set.
    if (value.empty() || value == "true") options.open = true;
  }
  if (const auto* export_file = first_value(*query, "export")) {
    options.export_file = *export_file;
  } else if (const auto* report = first_value(*query, "report")) {
    options.export_file = *report;
  }
  if (const auto* record = first_value(*query, "record")) options.record_file = *record;
  // "tag" replaces the list while "tags" below appends to it: "tag=a&tags=b,c" gives a, b, c,
  // whereas "tags=b" alone adds b to the default or the environment's list.
  if (const auto found = query->find("tag"); found != query->end() && !found->second.empty()) {
    options.tags = found->second;
  }
  if (const auto* tags = first_value(*query, "tags")) {
    for (auto& tag : split_list(*tags)) options.tags.push_back(std::move(tag));
  }
  return {};
}

std::string bracketed(const std::string& host) { return host.find(':') == std::string::npos ? host : "[" + host + "]"; }

}  // namespace

std::string DashboardOptions::listen_address() const {
  if (port < 0) return {};
  return bracketed(host.empty() ? std::string("127.0.0.1") : host) + ":" + std::to_string(port);
}

// Takes the bound port rather than the configured one, since with port 0 the system chooses it.
std::string DashboardOptions::url(int bound_port) const {
  return "http://" + bracketed(host.empty() ? std::string("127.0.0.1") : host) + ":" + std::to_string(bound_port);
}

base::Result<DashboardOptions> read_dashboard_options(const std::map<std::string, std::string>& environment,
                                                      std::string_view argument) {
  DashboardOptions options;
  if (auto applied = apply_environment(options, environment); !applied) return base::fail(applied.error());
  if (auto applied = apply_argument(options, argument); !applied) return base::fail(applied.error());
  return options;
}

base::Duration effective_period(base::Duration period, base::Duration end_offset) {
  constexpr std::int64_t k_max_periods = 2880;
  // Without a plan length there is nothing to scale, and a zero period would make the divisor
  // below zero.
  if (end_offset <= base::Duration::zero() || period <= base::Duration::zero()) return period;
  const auto span = period.count() * k_max_periods;
  // Division rounded up. With a 10 s period, span is 28800 s: a 1 h plan gives 1 and keeps 10 s, a
  // 24 h plan gives 3, so 30 s and exactly 2880 periods, and a 25 h plan gives 4, so 40 s.
  const auto multiple = (end_offset.count() + span - 1) / span;
  return period * std::max<std::int64_t>(multiple, 1);
}

}  // namespace vexa::dashboard
