/*
 * Builds one VU's HTTP transport settings by joining the VU's options and state with objects that
 * the whole run shares. transport_options_for drives the work: it gets the shared resolver first,
 * puts it with the VU's address rules into a dialer, then fills in the other settings.
 * SharedNetwork makes the resolver, rate limiter and proxies on first request under one mutex, so
 * the first caller's options decide them for later VUs. The key log is handed in instead:
 * remember_key_log has to run before transport_options_for, or that transport gets a null log.
 */
#include "js/modules/http/transport_setup.h"

#include <cstdlib>

#include "js/run/exported_function_call.h"
#include "net/http_debug.h"

namespace vexa::js::modules::http {

base::Result<std::shared_ptr<net::Resolver>> SharedNetwork::resolver(const config::Options& options) {
  std::lock_guard lock(m_mutex);
  // Once a resolver exists, the options passed in are no longer looked at.
  if (m_resolver) return m_resolver;
  auto settings = net::ResolverSettings::from_config(options.dns);
  // A failure stores nothing, so the next call reads the settings again.
  if (!settings) return base::fail(settings.error());
  m_resolver = std::make_shared<net::Resolver>(*settings);
  return m_resolver;
}

std::shared_ptr<vexa::http::RateLimiter> SharedNetwork::rate_limiter(const config::Options& options) {
  std::lock_guard lock(m_mutex);
  // Null is a valid result here, so a flag rather than the pointer tells that the option was read.
  if (!m_rate_limit_read) {
    m_rate_limit_read = true;
    if (auto limit = net::request_rate_limit(options.rps)) {
      m_rate_limiter = std::make_shared<vexa::http::RateLimiter>(static_cast<double>(*limit));
    }
  }
  return m_rate_limiter;
}

void SharedNetwork::remember_key_log(const InitEnvironment* environment) {
  if (environment == nullptr || environment->pre_init_state == nullptr || !environment->pre_init_state->tls_key_log)
    return;
  std::lock_guard lock(m_mutex);
  // The first log stays for the run; later environments do not replace it.
  if (!m_key_log) m_key_log = environment->pre_init_state->tls_key_log;
}

std::shared_ptr<vexa::http::TlsKeyLog> SharedNetwork::key_log() {
  std::lock_guard lock(m_mutex);
  return m_key_log;
}

std::shared_ptr<const vexa::http::ProxySelection> SharedNetwork::proxies() {
  std::lock_guard lock(m_mutex);
  if (!m_proxies_read) {
    m_proxies_read = true;
    auto selection = std::make_shared<const vexa::http::ProxySelection>(vexa::http::ProxyEnvironment::from_process());
    // An empty selection leaves the member null, and the flag above keeps later calls from reading
    // the environment again.
    if (!selection->empty()) m_proxies = std::move(selection);
  }
  return m_proxies;
}

net::DialerSettings dialer_settings_for(VuState& state, std::shared_ptr<net::Resolver> resolver) {
  const config::Options& options = state.options;
  net::DialerSettings dialer;
  dialer.resolver = std::move(resolver);
  // An unset option becomes an empty list, which blocks no range.
  dialer.blacklist = options.blacklist_ips.value_or(std::vector<net::IpNet>{});
  dialer.blocked_hostnames = options.block_hostnames;
  dialer.hosts = options.hosts;
  if (options.local_ips && options.local_ips->size() > 0)
    dialer.local_address = options.local_ips->address_for_vu(state.vu_id);
  // These are plain pointers into the VU's state, so the state must stay at its address for as
  // long as the dialer counts bytes.
  dialer.bytes_read = &state.bytes_read;
  dialer.bytes_written = &state.bytes_written;
  return dialer;
}

base::Result<vexa::http::TransportOptions> transport_options_for(VuState& state, SharedNetwork& network) {
  const config::Options& options = state.options;
  auto resolver = network.resolver(options);
  if (!resolver) return base::fail(resolver.error());
  // The move takes only the local pointer; SharedNetwork keeps its own reference.
  net::DialerSettings dialer = dialer_settings_for(state, std::move(*resolver));

  vexa::http::TransportOptions transport;
  transport.samples = state.samples;
  transport.builtin_metrics = state.builtin_metrics;
  transport.system_tags = enabled_system_tags(options);
  transport.logger = state.logger;
  transport.http_debug = net::http_debug_mode(options.http_debug.value());
  transport.dialer = std::make_shared<const net::Dialer>(std::move(dialer));
  transport.rate_limiter = network.rate_limiter(options);
  transport.proxies = network.proxies();
  transport.connection_reuse = options.no_connection_reuse.value() ? vexa::http::ConnectionReuse::disabled
                                                                   : vexa::http::ConnectionReuse::enabled;
  transport.max_idle_connections = static_cast<long>(options.batch.value());
  transport.max_connections_per_host = static_cast<long>(options.batch_per_host.value());
  transport.tls_verification = options.insecure_skip_tls_verify.value() ? vexa::http::TlsVerification::skip
                                                                        : vexa::http::TlsVerification::verify;
  // Each TLS option that is unset leaves the default of TransportOptions in place.
  if (options.tls_version) transport.tls_versions = *options.tls_version;
  if (options.tls_cipher_suites) transport.cipher_suites = options.tls_cipher_suites->ids;
  if (options.tls_auth) transport.tls_auth = *options.tls_auth;
  transport.key_log = network.key_log();
  // Read anew for each transport, unlike the proxies; getenv gives null when the variable is
  // unset, and that null is passed on.
  transport.http2 = vexa::http::http2_support_from_environment(std::getenv("VEXA_RUNTIME_DEBUG"));
  return transport;
}

}  // namespace vexa::js::modules::http
