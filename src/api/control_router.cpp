/*
 * Maps control requests for a run to answers: reading and changing its status, listing metrics and
 * groups, running setup and teardown, and serving diagnostics. handle() decodes the path and
 * route() picks a branch by it; the handlers under /v1/ check the method themselves and return a
 * complete response, which handle() redacts and logs. They reach the run through the surface,
 * whose scheduler, engine, runner and samples are tested for null before use. No answer is cached,
 * so each one reflects the run at that moment.
 */
#include "api/control_router.h"

#include "api/documents.h"
#include "api/process_metrics.h"
#include "base/exit_code.h"
#include "base/message_format.h"
#include "base/secret_values.h"
#include "metrics/metric.h"

namespace vexa::api {

namespace {

constexpr std::string_view k_json_utf8 = "application/json; charset=utf-8";
constexpr std::string_view k_text_utf8 = "text/plain; charset=utf-8";
constexpr std::string_view k_profiling_disabled_text =
    "To enable profiling, please run vexa with the --profiling-enabled flag";

ApiResponse error_response(int status, std::string_view title, std::string_view detail) {
  return {status, std::string(k_json_utf8), base::dump_json(error_document(status, title, detail))};
}

ApiResponse json_response(const base::OrderedJson& document, std::string_view content_type = k_json_utf8) {
  return {200, std::string(content_type), base::dump_json(document)};
}

ApiResponse method_not_allowed() { return {405, "", ""}; }

ApiResponse text_response(int status, std::string text) { return {status, std::string(k_text_utf8), std::move(text)}; }

ApiResponse ok_text() { return text_response(200, "ok"); }

// The part of a path below a prefix, or null when the path is not below it.
const std::string* below(const std::string& path, std::string_view prefix, std::string& rest) {
  // The result points into the caller's rest, which therefore has to outlive it. A path equal to
  // the prefix gives an empty string, not null, so "/v1/metrics/" looks up a metric with an empty
  // name.
  if (!path.starts_with(prefix)) return nullptr;
  rest = path.substr(prefix.size());
  return &rest;
}

MetricAttributes metric_attributes(const std::string& name, metrics::Metric& metric, base::Duration duration) {
  MetricAttributes attributes;
  attributes.name = name;
  attributes.type = std::string(metrics::to_string(metric.type()));
  attributes.contains = std::string(metrics::to_string(metric.contains()));
  if (metric.tainted().valid()) attributes.tainted = metric.tainted().value();
  attributes.sample = metric.sink().format(duration);
  return attributes;
}

// Searches depth first and returns the first match, passing each group down as the parent of its
// children. found_parent is written only on a match and is null for the root. Both pointers refer
// into the tree passed in, so that tree must stay alive while they are used.
const GroupSnapshot* find_group(const GroupSnapshot& group, const std::string& id, const GroupSnapshot* parent,
                                const GroupSnapshot** found_parent) {
  if (group.id == id) {
    *found_parent = parent;
    return &group;
  }
  for (const auto& child : group.groups) {
    if (const GroupSnapshot* found = find_group(child, id, &group, found_parent)) return found;
  }
  return nullptr;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound requires two characters after the percent sign. "%2F" gives 2 * 16 + 15 = 47, a
    // slash, while "%2" and "%zz" are copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      // Skips the two digits, so decoded text is not decoded again: "%2541" becomes "%41", not
      // "A".
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

ControlRouter::ControlRouter(ControlSurface surface, Profiling profiling)
    : m_surface(std::move(surface)),
      m_profiling(profiling),
      m_logger(m_surface.logger != nullptr ? m_surface.logger : &m_null_logger) {}

ApiResponse ControlRouter::handle(const ApiRequest& request, const base::Context& request_context) const {
  // The query is cut off before decoding, so an escaped question mark, %3F, stays part of a metric
  // name or group id. Without a '?', find returns npos and substr keeps the whole target.
  const std::string raw_path = request.target.substr(0, request.target.find('?'));
  const std::string path = percent_decode(raw_path);
  ApiResponse response = route(request, path, request_context);
  // Setup data and tag values may hold a secret a script read; answers never show it.
  base::process_secret_values().redact(response.body);
  m_logger->debug(base::format_message("%s %s", request.method, raw_path),
                  {{"status", static_cast<std::int64_t>(response.status)}});
  return response;
}

ApiResponse ControlRouter::route(const ApiRequest& request, const std::string& path,
                                 const base::Context& request_context) const {
  const std::string& method = request.method;
  std::string rest;
  // A null name or id asks for the list and a non-null one for a single item. An unknown path
  // under /v1/ is a 404, unlike other unknown paths, which end in the plain "ok" at the bottom.
  if (path.starts_with("/v1/")) {
    if (path == "/v1/status") return status(method, request.body, request.body_error);
    if (path == "/v1/metrics") return metrics(method, nullptr);
    if (const std::string* name = below(path, "/v1/metrics/", rest)) return metrics(method, name);
    if (path == "/v1/groups") return groups(method, nullptr);
    if (const std::string* id = below(path, "/v1/groups/", rest)) return groups(method, id);
    if (path == "/v1/setup") return setup(request, request_context);
    if (path == "/v1/teardown") return teardown(method, request_context);
    return text_response(404, "404 page not found\n");
  }
  if (path == "/ping") return ok_text();
  // The slash in the prefix keeps a path such as /debug/pprofile out of this branch.
  if (path == "/debug/pprof" || path.starts_with("/debug/pprof/")) {
    if (m_profiling == Profiling::disabled) return text_response(200, std::string(k_profiling_disabled_text));
    return text_response(200, profiler_index_text());
  }
  if (path == "/debug/vars" || path.starts_with("/debug/vars/")) {
    return {200, std::string(k_json_utf8), published_variables_json(read_process_figures())};
  }
  if (path == "/metrics") {
    return {200, "text/plain; version=0.0.4; charset=utf-8", prometheus_exposition(read_process_figures())};
  }
  return ok_text();
}

// Reads the state anew on each call, so the answer to a PATCH is built after the change was made.
// Without a scheduler the execution fields keep their defaults.
ApiResponse ControlRouter::status_response() const {
  StatusAttributes attributes;
  if (m_surface.scheduler != nullptr) {
    const scheduler::ExecutionState& state = m_surface.scheduler->state();
    attributes.status = static_cast<std::uint32_t>(state.get_current_execution_status());
    attributes.paused = state.is_paused();
    attributes.vus = state.get_currently_active_vus_count();
    attributes.vus_max = state.get_initialized_vus_count();
    // A paused run that has started and not ended still counts as running; the pause is reported
    // separately.
    attributes.running = state.has_started() && !state.has_ended();
  }
  attributes.stopped = m_surface.run.context.is_done();
  attributes.tainted = m_surface.engine != nullptr && m_surface.engine->breached_thresholds_count() != 0;
  return json_response(status_document(attributes));
}

ApiResponse ControlRouter::status(const std::string& method, const std::string& body,
                                  const std::string& body_error) const {
  if (method == "GET") return status_response();
  if (method != "PATCH") return method_not_allowed();
  if (!body_error.empty()) return error_response(400, "Couldn't read request", body_error);
  auto change = parse_status_change(body);
  if (!change) return error_response(400, "Invalid data", change.error().message());
  // A stop takes precedence: the run is aborted and the answer returned without looking at paused
  // or the VU fields of the same change.
  if (change->stopped) {
    scheduler::abort_test_run(m_surface.run, base::Error("test run stopped from REST API")
                                                 .with_exit_code_if_none(base::ExitCode::engine_stopped)
                                                 .with_abort_reason_if_none(base::AbortReason::user_stop));
    return status_response();
  }
  // The field is optional: when absent the pause state is left alone, while true pauses and false
  // resumes.
  if (change->paused) {
    if (m_surface.scheduler == nullptr) return error_response(500, "Pause error", "the run has no scheduler");
    const auto action = *change->paused ? scheduler::PauseAction::pause : scheduler::PauseAction::resume;
    if (auto changed = m_surface.scheduler->set_paused(action); !changed) {
      return error_response(500, "Pause error", changed.error().message());
    }
  }
  if (change->vus || change->vus_max) {
    return error_response(500, "Execution config error", "live VU configuration updates are not supported");
  }
  return status_response();
}

ApiResponse ControlRouter::metrics(const std::string& method, const std::string* name) const {
  if (method != "GET") return method_not_allowed();
  // With no engine the list is empty and a named metric is not found, so a client gets ordinary
  // documents rather than a server error.
  if (m_surface.engine == nullptr) {
    if (name != nullptr) return error_response(404, "Not Found", "No metric with that ID was found");
    return json_response(metric_list_document({}));
  }
  const base::Duration duration = m_surface.scheduler != nullptr
                                      ? m_surface.scheduler->state().get_current_test_run_duration()
                                      : base::Duration::zero();
  metrics::MetricsEngine& engine = *m_surface.engine;
  // Sorting new trend values outside the lock keeps ingestion from waiting on this request.
  engine.merge_trend_values();
  const auto observed = engine.observed_metrics();
  std::vector<MetricAttributes> list;
  {
    // Held while the sinks are formatted into list; the JSON is built after the lock is released.
    auto lock = engine.lock_metrics();
    if (name != nullptr) {
      auto found = observed.find(*name);
      if (found == observed.end()) return error_response(404, "Not Found", "No metric with that ID was found");
      list.push_back(metric_attributes(found->first, *found->second, duration));
    } else {
      for (const auto& [metric_name, metric] : observed)
        list.push_back(metric_attributes(metric_name, *metric, duration));
    }
  }
  // front() is valid here because a named request has either added one entry or already returned
  // 404.
  return json_response(name != nullptr ? metric_document(list.front()) : metric_list_document(list));
}

ApiResponse ControlRouter::groups(const std::string& method, const std::string* id) const {
  if (method != "GET") return method_not_allowed();
  // Kept in a local because group and parent point into it until the document is built.
  const GroupSnapshot root = m_surface.groups ? m_surface.groups() : GroupSnapshot{};
  if (id == nullptr) return json_response(group_list_document(root));
  const GroupSnapshot* parent = nullptr;
  const GroupSnapshot* group = find_group(root, *id, nullptr, &parent);
  if (group == nullptr) return error_response(404, "Not Found", "No group with that ID was found");
  return json_response(group_document(*group, parent != nullptr ? parent->id : std::string()));
}

// PUT replaces the stored data, POST runs the script's setup, and GET changes nothing; all three
// then answer with the data the runner holds. An error returns before that shared ending.
ApiResponse ControlRouter::setup(const ApiRequest& request, const base::Context& request_context) const {
  scheduler::Runner* runner = m_surface.runner;
  if (request.method == "PUT") {
    if (!request.body_error.empty()) return error_response(400, "Error reading request body", request.body_error);
    // An empty body clears the data, which is different from storing the JSON value null.
    if (request.body.empty()) {
      if (runner != nullptr) runner->set_setup_data(std::nullopt);
    } else {
      // Parsing only validates; the runner gets the original text, so formatting and number
      // spelling are kept as sent. Invalid JSON returns before the earlier data is touched.
      if (auto parsed = base::parse_json(request.body); !parsed) {
        return error_response(400, "Error parsing request body", parsed.error().message());
      }
      if (runner != nullptr) runner->set_setup_data(request.body);
    }
  } else if (request.method == "POST") {
    base::Status ran = runner == nullptr || m_surface.samples == nullptr
                           ? base::Status(base::fail("the run has no script runner"))
                           : runner->setup(request_context, *m_surface.samples);
    if (!ran) {
      m_logger->error("Error executing setup", {{"error", ran.error().message()}});
      return error_response(500, "Error executing setup", ran.error().message());
    }
  } else if (request.method != "GET") {
    return method_not_allowed();
  }
  auto document = setup_data_document(runner != nullptr ? runner->setup_data() : std::nullopt);
  if (!document) return error_response(500, "Encoding error", document.error().message());
  return json_response(*document, "application/json");
}

ApiResponse ControlRouter::teardown(const std::string& method, const base::Context& request_context) const {
  if (method != "POST") return method_not_allowed();
  scheduler::Runner* runner = m_surface.runner;
  base::Status ran = runner == nullptr || m_surface.samples == nullptr
                         ? base::Status(base::fail("the run has no script runner"))
                         : runner->teardown(request_context, *m_surface.samples);
  if (!ran) {
    m_logger->error("Error executing teardown", {{"error", ran.error().message()}});
    return error_response(500, "Error executing teardown", ran.error().message());
  }
  // Success carries no body and no content type, unlike setup, which answers with its data.
  return {200, "", ""};
}

}  // namespace vexa::api
