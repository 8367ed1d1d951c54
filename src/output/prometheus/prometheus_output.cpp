/*
 * Runs the remote-write output from its settings to its last request. create() checks the
 * consolidated configuration and turns it into client settings before an object exists, so a
 * constructed output has a positive push interval and a URL with a supported scheme. After
 * start(), a periodic task calls flush(), which moves samples from the buffer through the series
 * store, where they are aggregated, to the client. stop() ends that task first and then, if
 * configured, sends stale markers from the calling thread. The store keeps its aggregates across
 * flushes, so what is sent are running values, not per-interval ones.
 */
#include "output/prometheus/prometheus_output.h"

#include <bit>
#include <chrono>
#include <cstdint>

#include "base/base64.h"
#include "base/message_format.h"

namespace vexa::output {

namespace {

// Prometheus' stale marker: a NaN with this exact bit pattern.
constexpr std::uint64_t k_stale_nan_bits = 0x7ff0000000000002ULL;

// Unset, empty and made up of spaces or tabs all count as blank; for an empty text
// find_first_not_of() also returns npos.
bool is_blank(const base::NullString& text) {
  return !text.valid() || text.value().find_first_not_of(" \t") == std::string::npos;
}

base::Result<std::string> read_file(const Params& params, const std::string& name) {
  auto path = resolve_output_path(params, name);
  if (!path) return std::unexpected(path.error());
  if (!params.file_system) return base::fail("no file system to read " + name);
  auto bytes = params.file_system->read_file(*path);
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

// Translates the configuration into what the client needs, reading certificate files on the way.
// The first problem found is returned and no partial settings get out.
base::Result<RemoteWriteSettings> remote_settings(const Params& params, const PrometheusConfig& config) {
  RemoteWriteSettings settings;
  settings.url = config.server_url.value();
  // Just the scheme is checked, and case-sensitively; the rest of the URL is not examined here.
  if (!settings.url.starts_with("http://") && !settings.url.starts_with("https://")) {
    return base::fail(base::format_message(
        "failed to initialize the Prometheus remote write client: unsupported URL %q, use http:// or https://",
        settings.url));
  }
  settings.verify_tls = !config.insecure_skip_tls_verify.value();
  if (config.tls_min_version.valid() && config.tls_min_version.value() != "1.2" &&
      config.tls_min_version.value() != "1.3") {
    return base::fail(
        base::format_message("unsupported TLS minimum version %q: use 1.2 or 1.3", config.tls_min_version.value()));
  }
  if (config.client_certificate.valid() && config.client_certificate_key.valid()) {
    auto certificate = read_file(params, config.client_certificate.value());
    // The key is read only if the certificate could be, otherwise the certificate's failure is
    // carried over. The message below therefore reports the first of the two files that failed.
    auto key = certificate ? read_file(params, config.client_certificate_key.value()) : certificate;
    if (!certificate || !key) {
      return base::fail(
          base::Error::wrap(certificate ? key.error() : certificate.error(), "failed to load the TLS certificate"));
    }
    settings.client_certificate_pem = std::move(*certificate);
    settings.client_key_pem = std::move(*key);
  }
  // Each set text adds 1, so 3 means sign the requests, 0 means no signing, and 1 or 2 is an
  // error. A region and an access key with a secret of two spaces count as 2 and are refused.
  const int sigv4_set =
      !is_blank(config.sigv4_region) + !is_blank(config.sigv4_access_key) + !is_blank(config.sigv4_secret_key);
  if (sigv4_set == 3) {
    settings.sigv4 = SigV4Credentials{.region = config.sigv4_region.value(),
                                      .access_key = config.sigv4_access_key.value(),
                                      .secret_key = config.sigv4_secret_key.value()};
  } else if (sigv4_set > 0) {
    return base::fail(
        "sigv4 seems to be partially configured. All of VEXA_PROMETHEUS_RW_SIGV4_REGION, "
        "VEXA_PROMETHEUS_RW_SIGV4_ACCESS_KEY, VEXA_PROMETHEUS_RW_SIGV4_SECRET_KEY must all be set. Unset all to "
        "bypass sigv4");
  }
  if (config.username.valid()) {
    const std::string credentials = config.username.value() + ":" + config.password.value();
    settings.headers.emplace_back(
        "Authorization",
        "Basic " + base::encode_base64(
                       std::span(reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size())));
  }
  for (const auto& [name, value] : config.headers) settings.headers.emplace_back(canonical_header_name(name), value);
  // A token that is set but empty counts as none, so it does not produce a bare "Bearer " header.
  if (config.bearer_token.valid() && !config.bearer_token.value().empty()) {
    settings.headers.emplace_back("Authorization", "Bearer " + config.bearer_token.value());
  }
  return settings;
}

}  // namespace

base::Result<std::shared_ptr<PrometheusOutput>> PrometheusOutput::create(const Params& params) {
  auto config = consolidate_prometheus_config(params.json_config, params.environment);
  if (!config) return std::unexpected(config.error());
  // A period of zero or less could not pace the flush task, so it is refused before any
  // certificate file is read.
  if (config->push_interval.value() <= base::Duration::zero()) {
    return base::fail("the Prometheus remote write push interval must be a positive duration");
  }
  auto settings = remote_settings(params, *config);
  if (!settings) return std::unexpected(settings.error());
  PromTrendStats trend_stats;
  if (!config->trend_stats.empty()) {
    auto made = make_prom_trend_stats(config->trend_stats);
    if (!made) return std::unexpected(made.error());
    trend_stats = std::move(*made);
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<PrometheusOutput>(
      new PrometheusOutput(params, std::move(*config), std::move(*settings), std::move(trend_stats)));
}

// Members are initialized in the order the class declares them, and later ones rely on earlier
// ones: the logger uses the copied m_params, the store reads m_config because config has been
// moved from by then, and m_failures logs through m_logger.
PrometheusOutput::PrometheusOutput(const Params& params, PrometheusConfig config, RemoteWriteSettings settings,
                                   PromTrendStats trend_stats)
    : m_params(params),
      m_logger(*m_params.logger, {{"output", std::string("Prometheus remote write")}}),
      m_config(std::move(config)),
      m_store(std::move(trend_stats), m_config.trend_as_native_histogram.value()),
      m_client(std::move(settings)),
      m_failures(m_logger, "Failed to send the time series data to the endpoint", "sends") {}

// The task's callback uses this object, so the task goes before the members the callback works on.
PrometheusOutput::~PrometheusOutput() { m_flush_task.reset(); }

std::string PrometheusOutput::description() const {
  return base::format_message("Prometheus remote write (%s)", m_config.server_url.value());
}

// When the task cannot be started, m_flush_task stays empty, a state that stop() accepts.
base::Status PrometheusOutput::start() {
  auto task = base::PeriodicTask::start(
      "prometheus remote write flush", m_config.push_interval.value(), [this](base::Tick) { flush(); },
      m_params.make_ticker);
  if (!task) return std::unexpected(task.error());
  m_flush_task = std::move(*task);
  m_logger.debug("Output initialized", {{"flushtime", base::format_duration(m_config.push_interval.value())}});
  return {};
}

base::Status PrometheusOutput::stop() {
  m_logger.debug("Stopping the output");
  // Must come first: afterwards this thread has the store and the client to itself, and no flush
  // can send ordinary values after the stale markers.
  if (m_flush_task) m_flush_task->stop();
  if (m_config.stale_markers.value()) mark_stale();
  m_failures.log_totals();
  m_logger.debug("Output stopped");
  return {};
}

void PrometheusOutput::flush() {
  // Started before the samples are fetched, so the measured time covers aggregation as well as the
  // request.
  const auto started = std::chrono::steady_clock::now();
  const SampleBatch samples = m_buffer.get_buffered_samples();
  if (samples.empty()) {
    m_logger.debug("no buffered samples, skip the flushing operation");
    return;
  }
  const std::vector<PromSeries> series = m_store.add_and_collect_changed(samples);
  m_logger.debug("Converted samples to Prometheus TimeSeries", {{"nts", static_cast<std::int64_t>(series.size())}});
  // The samples of a failed send are not queued again, but they remain in the store's aggregates.
  // If a counter at 10 fails to go out and 5 more arrive, the next flush sends 15.
  if (auto failure = m_client.store(series)) {
    m_failures.report(failure->kind, failure->error.message());
    return;
  }
  const auto took = std::chrono::steady_clock::now() - started;
  constexpr std::string_view k_flushed = "Successful flushed time series to remote write endpoint";
  // Reached only after a successful send. With a period of 5 s, a flush of 6 s warns and one of
  // exactly 5 s does not.
  if (took > m_config.push_interval.value()) {
    m_logger.warning(base::format_message("%s but it took %s while flush period is %s. Some samples may be dropped.",
                                          k_flushed, base::format_duration(took),
                                          base::format_duration(m_config.push_interval.value())));
  } else {
    m_logger.debug(k_flushed, {{"took", base::format_duration(took)}});
  }
}

// Covers every series the store has seen during the run, not just those of the last flush, and
// sends one marker for each.
void PrometheusOutput::mark_stale() {
  std::vector<PromSeries> series = m_store.all_series();
  if (series.empty()) {
    m_logger.debug("No time series to mark as stale");
    return;
  }
  // The extra millisecond puts the marker after a sample stamped in the current one: at clock time
  // 1000 the marker gets 1001, so the two do not share a timestamp.
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_params.clock->wall_now().time_since_epoch()).count() + 1;
  // Made from the bits because an ordinary NaN carries a different pattern and would be stored as
  // a plain value.
  const double stale = std::bit_cast<double>(k_stale_nan_bits);
  for (PromSeries& one : series) {
    // The marker is a plain sample, so a native histogram is dropped and the collected value is
    // replaced rather than followed.
    one.histogram.reset();
    one.samples.assign(1, PromSample{stale, now_ms});
  }
  m_logger.debug("Marking time series as stale", {{"staleMarkers", static_cast<std::int64_t>(series.size())}});
  // A failure here is logged but does not enter m_failures, and stop() still reports success.
  if (auto failure = m_client.store(series)) {
    m_logger.error(base::format_message("marking time series as stale failed: %s", failure->error.message()));
  }
}

base::Result<std::shared_ptr<Output>> new_prometheus_output(const Params& params) {
  auto made = PrometheusOutput::create(params);
  if (!made) return std::unexpected(made.error());
  return std::shared_ptr<Output>(std::move(*made));
}

}  // namespace vexa::output
