/*
 * Turns the run's samples into a sequence of named JSON events. Samples wait in a buffer until one
 * of two periodic tasks, working under one mutex, adds them to a cumulative meter and a per-period
 * meter; the flush task then sends the figures of both. Every event passes through send(), which
 * hands the same text to the optional recorder, the reporter and the stream that browsers read.
 * The constructor binds the port, start() begins serving and sends the opening events before it
 * starts the tasks, and stopping ends the tasks before it sends the last event, writes the report
 * and closes the server.
 */
#include "dashboard/dashboard_output.h"

#include <algorithm>

#include "base/child_process.h"
#include "base/json.h"
#include "base/message_format.h"
#include "dashboard/default_config.json.h"
#include "dashboard/ui_assets.h"

namespace vexa::dashboard {

namespace {

// The cast truncates toward zero, dropping any fraction of a millisecond.
std::int64_t milliseconds(base::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

nlohmann::json aggregate_names() {
  // The JSON library makes an object of this list because each element is a pair that begins with
  // a string; one entry of another shape would turn the whole into an array.
  return {{"counter", {"count", "rate"}},
          {"gauge", {"value"}},
          {"rate", {"rate"}},
          {"trend", {"avg", "max", "med", "min", "p(90)", "p(95)", "p(99)"}}};
}

// The embedded configuration, or the file the environment names, or ".dashboard.json" of the
// working directory when there is one; written back as JSON with sorted keys.
base::Result<std::string> load_dashboard_config(const output::Params& params) {
  std::string file_name;
  // A file named here must be readable or loading fails, while a missing ".dashboard.json" just
  // leaves the embedded text in use.
  if (const auto named = params.environment.find("MOLDRA_DASHBOARD_CONFIG");
      named != params.environment.end() && !named->second.empty()) {
    file_name = named->second;
  } else if (params.file_system) {
    auto default_path = output::resolve_output_path(params, ".dashboard.json");
    if (default_path && params.file_system->exists(*default_path)) file_name = ".dashboard.json";
  }
  // A file replaces the embedded configuration as a whole; the two are not merged.
  std::string text(k_default_config_json);
  if (!file_name.empty()) {
    if (!params.file_system) return base::fail("no file system to read the dashboard configuration from");
    auto path = output::resolve_output_path(params, file_name);
    if (!path) return base::fail(path.error());
    auto read = params.file_system->read_file(*path);
    if (!read) return base::fail(base::Error::wrap(read.error(), "could not read the dashboard configuration"));
    text = std::move(*read);
  }
  auto parsed = base::parse_json(text);
  if (!parsed) return base::fail(base::Error::wrap(parsed.error(), "invalid dashboard configuration"));
  if (!parsed->is_object()) return base::fail("invalid dashboard configuration: not a JSON object");
  return base::dump_json(*parsed);
}

}  // namespace

DashboardOutput::DashboardOutput(output::Params params, DashboardOptions options, std::string config_json)
    : m_params(std::move(params)), m_options(std::move(options)), m_config_json(std::move(config_json)) {
  // The last step's offset is taken as the plan's length. With a 10 s period and a 24 h plan, the
  // period becomes 30 s, so "endOffset" is 86400000 and "period" 30000. An empty plan keeps the
  // configured period and leaves "endOffset" out.
  base::Duration end_offset{0};
  if (!m_params.execution_plan.empty()) end_offset = m_params.execution_plan.back().time_offset;
  m_period = effective_period(m_options.period, end_offset);
  m_param = nlohmann::json::object();
  if (m_params.script_options.scenarios && !m_params.script_options.scenarios->empty()) {
    nlohmann::json scenarios = nlohmann::json::array();
    for (const auto& [name, config] : *m_params.script_options.scenarios) scenarios.push_back(name);
    m_param["scenarios"] = std::move(scenarios);
  }
  if (end_offset > base::Duration::zero()) m_param["endOffset"] = milliseconds(end_offset);
  if (m_period > base::Duration::zero()) m_param["period"] = milliseconds(m_period);
  if (!m_params.script_path.empty()) m_param["scriptPath"] = m_params.script_path;
  m_param["aggregates"] = aggregate_names();
  // A negative port means no server; events still reach the reporter and any recorder.
  if (m_options.port >= 0) {
    m_server = std::make_unique<DashboardServer>(
        m_events, [this](std::string_view path) { return answer(path); }, *m_params.logger);
    // Bound now, so that the run's banner shows the port that port 0 picked; a failure is
    // reported by start().
    m_listened = m_server->listen(m_options.host.empty() ? std::string("127.0.0.1") : m_options.host,
                                  static_cast<std::uint16_t>(m_options.port));
  }
}

// Members are destroyed in reverse order of declaration, which would take the meters and their
// mutex away before the tasks that use them, so the tasks go first. The server's page handler also
// holds this object. The thread must be joined because destroying a joinable std::thread
// terminates the program.
DashboardOutput::~DashboardOutput() {
  m_aggregation_task.reset();
  m_flush_task.reset();
  m_server.reset();
  if (m_browser_opener.joinable()) m_browser_opener.join();
}

std::uint16_t DashboardOutput::port() const { return m_server && m_listened ? m_server->port() : 0; }

std::string DashboardOutput::description() const {
  if (m_options.port < 0) return "web-dashboard";
  // When binding failed there is no bound port to show, so the configured one stands in.
  const int shown = m_server && m_listened ? m_server->port() : m_options.port;
  return base::format_message("%s %s", "web-dashboard", m_options.url(shown));
}

// Call before start(), which sends m_param once: thresholds set later would be absent from that
// event. Each call replaces the previous set, and an empty one removes the key.
void DashboardOutput::set_thresholds(const output::ThresholdsByMetric& thresholds) {
  auto sources = std::make_shared<ThresholdSources>();
  nlohmann::json described = nlohmann::json::object();
  for (const auto& [name, list] : thresholds) {
    auto& expressions = (*sources)[name];
    for (const auto& threshold : list) expressions.push_back(threshold.source);
    described[name] = expressions;
  }
  m_thresholds = std::move(sources);
  if (described.empty()) {
    m_param.erase("thresholds");
  } else {
    m_param["thresholds"] = std::move(described);
  }
}

void DashboardOutput::send(std::string_view name, const nlohmann::json& data, bool last) {
  // Serialized once, so the recording, the report and the browsers get identical text.
  const std::string text = base::dump_json(data);
  if (m_recorder) m_recorder->add(name, text);
  m_reporter.add(name, text);
  m_events->publish(name, text, last);
}

base::Status DashboardOutput::start() {
  if (!m_options.record_file.empty()) m_recorder = std::make_unique<Recorder>(m_params, m_options.record_file);
  if (m_server) {
    if (!m_listened) {
      m_params.logger->warning("Error from Web dashboard", {{"error", m_listened.error().message()}});
      // A failed bind on the default port costs only the live view: the run goes on without a
      // server, and port() returns 0. On another port the failure is returned to the caller.
      if (m_options.port != DashboardOptions::k_default_port) return base::fail(m_listened.error());
      m_server.reset();
    } else {
      m_server->start();
      m_serving = true;
      if (m_options.open) {
        // Runs on its own thread because the command may take up to 10 s. It captures the URL and
        // logger by copy and does not touch this object.
        m_browser_opener = std::thread([url = m_options.url(m_server->port()), logger = m_params.logger] {
          auto opened = base::run_child_process({"xdg-open", url}, "", {.timeout = std::chrono::seconds(10)});
          if (!opened || opened->exit_status != 0) {
            logger->warning("Could not open the web dashboard in a browser",
                            {{"error", opened ? opened->stderr_text : opened.error().message()}});
          }
        });
      }
    }
  }
  const WallTime started = now();
  // Both meters start at the same instant and must exist before the tasks below, whose callbacks
  // dereference them unchecked.
  m_cumulative.emplace(base::Duration::zero(), started, m_options.tags, m_thresholds);
  m_period_meter.emplace(m_cumulative->empty_copy(m_period, started));
  // Started before the first send(), which already passes events to the recorder.
  if (m_recorder) {
    if (auto opened = m_recorder->start(); !opened) return base::fail(opened.error());
  }
  auto config = base::parse_json(m_config_json);
  send("config", config ? *config : nlohmann::json::object());
  send("param", m_param);
  send("start", Meter(m_period, started, m_options.tags, m_thresholds).data(started));
  auto task = base::PeriodicTask::start(
      "metric flush", m_period, [this](base::Tick) { flush(); }, m_params.make_ticker);
  if (!task) return base::fail(task.error());
  m_flush_task = std::move(*task);
  auto aggregation = base::PeriodicTask::start(
      "sample aggregation", std::min(k_aggregation_interval, m_period),
      [this](base::Tick) {
        std::lock_guard lock(m_meters_mutex);
        aggregate_locked(now());
      },
      m_params.make_ticker);
  if (!aggregation) return base::fail(aggregation.error());
  m_aggregation_task = std::move(*aggregation);
  return {};
}

void DashboardOutput::aggregate_locked(WallTime now) {
  const output::SampleBatch samples = m_buffer.get_buffered_samples();
  if (samples.empty()) return;
  auto added = m_cumulative->add(samples, now);
  // The period meter gets the batch only if the cumulative one took it. A failure is logged and
  // does not stop the task.
  if (added) added = m_period_meter->add(samples, now);
  if (!added) m_params.logger->warning("Error while processing samples", {{"error", added.error().message()}});
}

void DashboardOutput::flush() {
  std::lock_guard lock(m_meters_mutex);
  // One time stamp serves the whole flush, so the cumulative and snapshot figures end at the same
  // instant and the next period begins exactly there.
  const WallTime flushed = now();
  aggregate_locked(flushed);
  // An empty update only moves the meters' clocks to the flush.
  (void)m_cumulative->add({}, flushed);
  (void)m_period_meter->add({}, flushed);
  // New metrics are announced before the first figures that mention them.
  if (auto names = m_cumulative->take_new_names(m_announced); !names.empty()) send("metric", names);
  send("cumulative", m_cumulative->data(flushed));
  if (auto failed = m_cumulative->failed_thresholds(flushed); !failed.empty()) send("threshold", failed);
  // While stopping, the cumulative figures are still sent but no snapshot, which would cover only
  // part of a period.
  if (m_stopping) return;
  send("snapshot", m_period_meter->data(flushed));
  m_period_meter.emplace(m_cumulative->empty_copy(m_period, flushed));
}

void DashboardOutput::write_report() {
  if (m_options.export_file.empty()) return;
  // Two snapshots are the minimum, so a run that stops before its second flush gets no report.
  // This and the failures below are only logged and do not change the result of stopping.
  if (m_reporter.snapshot_count() <= 1) {
    m_params.logger->warning("The test run was short, report generation was skipped (not enough data)");
    return;
  }
  auto html = m_reporter.report_html(report_page());
  if (!html) {
    m_params.logger->error("Error while generating the web dashboard report", {{"error", html.error().message()}});
    return;
  }
  auto sink = output::open_file_sink(m_params, m_options.export_file);
  base::Status written = sink ? (*sink)->write(*html) : base::fail(sink.error());
  if (written) written = (*sink)->close();
  if (!written) {
    m_params.logger->error("Error while writing the web dashboard report", {{"error", written.error().message()}});
  }
}

base::Status DashboardOutput::stop_with_test_error(const std::optional<base::Error>& test_error) {
  // Set before the tasks are stopped, so a flush that happens from here on sees it and leaves out
  // the snapshot.
  m_stopping = true;
  if (m_aggregation_task) m_aggregation_task->stop();
  if (m_flush_task) m_flush_task->stop();
  // start() returned before creating the meters, so no event was sent and there is nothing to
  // finish.
  if (!m_cumulative) return {};
  const WallTime stopped = now();
  // Sent after both tasks have been told to stop and marked as the last event of the stream.
  send("stop", Meter(m_period, stopped, m_options.tags, m_thresholds).data(stopped), true);
  base::Status result;
  if (m_recorder) result = m_recorder->stop();
  // The report is skipped when the recorder failed to finish; the server is still stopped and the
  // recorder's error returned.
  if (result) write_report();
  if (m_server && m_serving) {
    // An aborted run does not wait for browsers at all.
    const bool aborted = test_error && test_error->abort_reason().has_value();
    m_server->stop(aborted ? base::Duration::zero() : k_subscriber_grace);
    m_serving = false;
  }
  if (m_browser_opener.joinable()) m_browser_opener.join();
  return result;
}

// Runs on the server's network thread, with the query already cut off. "/events" does not arrive
// here because the session handles it.
HttpAnswer DashboardOutput::answer(std::string_view path) const {
  if (path == "/") return {.status = 307, .location = "/ui/?endpoint=/"};
  if (path == "/report") {
    // Built anew for each request from the events so far, so it also works during the run and
    // without the minimum of snapshots that the written report needs.
    auto html = m_reporter.report_html(report_page());
    if (!html) return {.status = 500, .content_type = "text/plain; charset=utf-8", .body = html.error().message()};
    return {.status = 200, .content_type = "text/html; charset=utf-8", .body = std::move(*html)};
  }
  if (path.starts_with("/ui/")) {
    if (auto asset = find_ui_asset(path.substr(4))) {
      return {.status = 200, .content_type = std::string(asset->content_type), .body = std::string(asset->bytes)};
    }
  }
  return {.status = 404, .content_type = "text/plain; charset=utf-8", .body = "404 page not found\n"};
}

base::Result<std::shared_ptr<output::Output>> new_dashboard_output(const output::Params& params) {
  auto options = read_dashboard_options(params.environment, params.config_argument);
  if (!options) return base::fail(options.error());
  // Parsing accepts zero and negative periods, so they are refused here. All checks come before
  // the construction, which binds the port.
  if (options->period <= base::Duration::zero()) {
    return base::fail(base::format_message("metric flush period should be positive but was %s",
                                           base::format_duration(options->period)));
  }
  auto config = load_dashboard_config(params);
  if (!config) return base::fail(config.error());
  return std::make_shared<DashboardOutput>(params, std::move(*options), std::move(*config));
}

}  // namespace vexa::dashboard
