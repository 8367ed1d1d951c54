#include "output/influxdb/influxdb_output.h"

#include "base/message_format.h"

namespace vexa::output {

namespace {

constexpr std::string_view k_version_two_hint =
    ", InfluxDB v2.x isn't supported by this output, if you are using it you may consider to use the extension "
    "output-influxdb for InfluxDB v2 servers";

// The address without user information, for the banner and logs.
std::string address_without_credentials(std::string_view address) {
  const auto scheme_end = address.find("://");
  const std::size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto at = address.find('@', host_start);
  const auto slash = address.find('/', host_start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) return std::string(address);
  return std::string(address.substr(0, host_start)) + std::string(address.substr(at + 1));
}

}  // namespace

base::Result<std::shared_ptr<InfluxdbOutput>> InfluxdbOutput::create(const Params& params) {
  return create(params, InfluxWriteQueue::Limits{});
}

base::Result<std::shared_ptr<InfluxdbOutput>> InfluxdbOutput::create(const Params& params,
                                                                     InfluxWriteQueue::Limits limits) {
  auto config = consolidate_influxdb_config(params.json_config, params.environment, params.config_argument);
  if (!config) return std::unexpected(config.error());
  const std::string& address = config->address.value();
  if (!address.starts_with("udp://") && !address.empty() && !address.starts_with("http://") &&
      !address.starts_with("https://")) {
    return base::fail(base::format_message("unsupported InfluxDB address %q: use http://, https:// or udp://",
                                           address_without_credentials(address)));
  }
  if (config->proxy.valid() && !config->proxy.value().empty()) {
    // Sending around a proxy the user asked for could leak results onto a network they meant to avoid.
    return base::fail("the InfluxDB output cannot send through a proxy in this version; unset its proxy option");
  }
  if (config->database.value().empty()) config->database = base::NullString::of("vexa");
  if (config->concurrent_writes.value() <= 0) {
    return base::fail("influxdb's ConcurrentWrites must be a positive number");
  }
  if (config->push_interval.value() <= base::Duration::zero()) {
    return base::fail("influxdb's PushInterval must be a positive duration");
  }
  auto field_kinds = parse_influx_field_kinds(config->tags_as_fields);
  if (!field_kinds) return std::unexpected(field_kinds.error());
  auto precision = parse_influx_precision(config->precision.value());
  if (!precision) return std::unexpected(precision.error());
  if (address.starts_with("udp://")) {
    // Resolved now so that a bad address fails the start rather than every write.
    auto probe = make_influx_udp_transport(std::string_view(address).substr(6), 512);
    if (!probe) return std::unexpected(probe.error());
  }
  return std::shared_ptr<InfluxdbOutput>(
      new InfluxdbOutput(params, std::move(*config), std::move(*field_kinds), *precision, limits));
}

InfluxdbOutput::InfluxdbOutput(const Params& params, InfluxdbConfig config, InfluxFieldKinds field_kinds,
                               InfluxPrecision precision, InfluxWriteQueue::Limits limits)
    : m_params(params),
      m_logger(*m_params.logger, {{"output", std::string("InfluxDBv1")}}),
      m_config(std::move(config)),
      m_limits(limits),
      m_point_writer(std::move(field_kinds), precision),
      m_failures(m_logger, "Couldn't write stats", "writes") {
  const std::string& address = m_config.address.value();
  m_udp = address.starts_with("udp://");
  if (m_config.payload_size.valid() && m_config.payload_size.value() > 0) {
    m_payload_size = static_cast<std::size_t>(m_config.payload_size.value());
  }
  m_http.address = address.empty() ? "http://localhost:8086" : address;
  while (m_http.address.ends_with('/')) m_http.address.pop_back();
  m_http.username = m_config.username.value();
  m_http.password = m_config.password.value();
  m_http.verify_tls = !m_config.insecure.value();
  m_http.database = m_config.database.value();
  m_http.retention = m_config.retention.value();
  if (m_config.precision.valid() && !m_config.precision.value().empty()) {
    m_http.precision = std::string(influx_precision_parameter(precision));
  }
  m_http.consistency = m_config.consistency.value();
}

InfluxdbOutput::~InfluxdbOutput() {
  m_flush_task.reset();
  m_queue.reset();
}

std::string InfluxdbOutput::description() const {
  return base::format_message("InfluxDBv1 (%s)", address_without_credentials(m_config.address.value()));
}

std::unique_ptr<InfluxTransport> InfluxdbOutput::make_transport() const {
  if (!m_udp) return make_influx_http_transport(m_http);
  auto transport = make_influx_udp_transport(std::string_view(m_http.address).substr(6), m_payload_size);
  if (transport) return std::move(*transport);
  // The address resolved at construction; should it stop resolving, every write says why.
  struct FailingTransport final : InfluxTransport {
    std::string message;
    InfluxWriteResult write(const std::string&) override { return InfluxWriteFailure{"UDP", message}; }
  };
  auto failing = std::make_unique<FailingTransport>();
  failing->message = transport.error().message();
  return failing;
}

base::Status InfluxdbOutput::start() {
  m_logger.debug("Starting...");
  if (!m_udp) {
    InfluxHttpSettings settings = m_http;
    settings.timeout = std::chrono::seconds(5);
    if (auto failure = create_influx_database(settings)) {
      m_logger.debug("Couldn't create database; most likely harmless", {{"error", failure->message}});
    }
  }
  m_queue = std::make_unique<InfluxWriteQueue>(
      static_cast<std::size_t>(m_config.concurrent_writes.value()), [this] { return make_transport(); }, m_limits,
      InfluxWriteQueue::Callbacks{
          .written = [this](std::chrono::nanoseconds took, std::size_t points,
                            const InfluxWriteResult& failure) { written(took, points, failure); },
          .dropped = [this](std::size_t points) { dropped(points); },
      });
  auto task = base::PeriodicTask::start(
      "influxdb flush", m_config.push_interval.value(), [this](base::Tick) { flush(); }, m_params.make_ticker);
  if (!task) {
    m_queue->close();
    return std::unexpected(task.error());
  }
  m_flush_task = std::move(*task);
  m_logger.debug("Started!");
  return {};
}

base::Status InfluxdbOutput::stop() {
  m_logger.debug("Stopping...");
  if (m_flush_task) m_flush_task->stop();
  if (m_queue) m_queue->close();
  m_failures.log_totals();
  if (const std::size_t dropped = m_dropped_points.load(); dropped > 0) {
    m_logger.warning(base::format_message("%d points were dropped in all because InfluxDB could not keep up", dropped),
                     {{"dropped", static_cast<std::int64_t>(dropped)}});
  }
  m_logger.debug("Stopped!");
  return {};
}

void InfluxdbOutput::flush() {
  const SampleBatch containers = m_buffer.get_buffered_samples();
  if (containers.empty()) return;
  m_logger.debug("Committing...");
  InfluxWrite write;
  for (const auto& container : containers) {
    for (const auto& sample : container->sample_list()) {
      if (m_point_writer.append_point(write.body, sample)) ++write.points;
    }
  }
  m_point_writer.clear_cache();
  m_logger.debug("Writing...", {{"points", static_cast<std::int64_t>(write.points)}});
  m_queue->push(std::move(write));
}

void InfluxdbOutput::written(std::chrono::nanoseconds took, std::size_t points, const InfluxWriteResult& failure) {
  if (failure) {
    std::string message = failure->message;
    if (message.find("unauthorized access") != std::string::npos) message += k_version_two_hint;
    m_failures.report(failure->kind, message, {{"points", static_cast<std::int64_t>(points)}});
    return;
  }
  m_logger.debug("Batch written!", {{"t", base::format_duration(took)}});
  if (took > m_config.push_interval.value()) {
    m_logger.warning(
        "The flush operation took higher than the expected set push interval. If you see this message multiple "
        "times then the setup or configuration need to be adjusted to achieve a sustainable rate.",
        {{"t", base::format_duration(took)}});
  }
}

void InfluxdbOutput::dropped(std::size_t points) {
  m_dropped_points += points;
  if (!m_drop_logged.exchange(true)) {
    m_logger.warning("InfluxDB is not keeping up with the samples; points are being dropped until it catches up",
                     {{"dropped", static_cast<std::int64_t>(points)}});
  }
}

base::Result<std::shared_ptr<Output>> new_influxdb_output(const Params& params) {
  auto made = InfluxdbOutput::create(params);
  if (!made) return std::unexpected(made.error());
  return std::shared_ptr<Output>(std::move(*made));
}

}  // namespace vexa::output
