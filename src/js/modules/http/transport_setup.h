#pragma once

#include <memory>
#include <mutex>

#include "base/error.h"
#include "http/http_transport.h"
#include "http/proxy_selection.h"
#include "http/rate_limiter.h"
#include "http/tls_key_log.h"
#include "js/run/init_environment.h"
#include "js/run/vu_state.h"
#include "net/dialer.h"
#include "net/resolver.h"

namespace vexa::js::modules::http {

// What every VU of a run shares: the name resolver, the request rate limit, the proxies and the
// TLS key log.
// Made from the first VU's options (all VUs have the same); thread-safe.
class SharedNetwork {
 public:
  // Fails with the "dns" option's error.
  base::Result<std::shared_ptr<net::Resolver>> resolver(const config::Options& options);
  // Null when the "rps" option sets no limit.
  std::shared_ptr<vexa::http::RateLimiter> rate_limiter(const config::Options& options);
  // Takes the run's TLS key log (SSLKEYLOGFILE) from the init environment a VU's module instance
  // is made in; null or an environment without one changes nothing.
  void remember_key_log(const InitEnvironment* environment);
  std::shared_ptr<vexa::http::TlsKeyLog> key_log();
  // The proxies of the process environment (HTTP_PROXY, HTTPS_PROXY, NO_PROXY), read once; null
  // when none is set.
  std::shared_ptr<const vexa::http::ProxySelection> proxies();

 private:
  std::mutex m_mutex;
  std::shared_ptr<net::Resolver> m_resolver;
  bool m_rate_limit_read = false;
  std::shared_ptr<vexa::http::RateLimiter> m_rate_limiter;
  std::shared_ptr<vexa::http::TlsKeyLog> m_key_log;
  bool m_proxies_read = false;
  std::shared_ptr<const vexa::http::ProxySelection> m_proxies;
};

// The VU's address rules (blocked names and ranges, host overrides, local addresses) with the
// resolver, counting bytes into its state.
net::DialerSettings dialer_settings_for(VuState& state, std::shared_ptr<net::Resolver> resolver);

// One VU's transport settings from its options and state: samples, tags, logging, address rules,
// connection reuse, TLS (with the run's key log).
base::Result<vexa::http::TransportOptions> transport_options_for(VuState& state, SharedNetwork& network);

}  // namespace vexa::js::modules::http
