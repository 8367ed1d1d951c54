#pragma once
// What one VU's transport is told about the test: the script module fills TransportOptions from
// the VU's options when it creates the VU's HttpTransport.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "metrics/builtin_metrics.h"
#include "metrics/sample_queue.h"
#include "metrics/system_tag.h"
#include "net/dialer.h"
#include "net/http_debug.h"
#include "net/tls_auth.h"
#include "net/tls_version.h"

namespace vexa::http {

class ProxySelection;
class RateLimiter;
class TlsKeyLog;

enum class ConnectionReuse : std::uint8_t { enabled, disabled };
enum class TlsVerification : std::uint8_t { verify, skip };
enum class Http2Support : std::uint8_t { offered, disabled };

// The test's options as one VU's transport uses them; the module fills it from the VU's options.
struct TransportOptions {
  // Where samples go; null: no samples (tools that only want responses).
  metrics::SampleQueue* samples = nullptr;
  const metrics::BuiltinMetrics* builtin_metrics = nullptr;
  metrics::SystemTagSet system_tags = metrics::SystemTagSet::default_set();
  // Warnings ("Request Failed", redirect limit, Content-Length mismatch) and httpDebug dumps.
  base::Logger* logger = nullptr;
  net::HttpDebugMode http_debug = net::HttpDebugMode::off;

  // The VU's dialer (address rules, resolver, source address, byte counters); required.
  std::shared_ptr<const net::Dialer> dialer;
  // Proxies from the standard environment variables; null: every request goes direct.
  std::shared_ptr<const ProxySelection> proxies;
  // The test-wide request rate limit ("rps"); null: none.
  std::shared_ptr<RateLimiter> rate_limiter;

  ConnectionReuse connection_reuse = ConnectionReuse::enabled;
  // Idle connections kept ("batch"); hosts may hold at most `max_connections_per_host` at once.
  long max_idle_connections = 20;
  long max_connections_per_host = 0;

  TlsVerification tls_verification = TlsVerification::verify;
  net::TlsVersions tls_versions;
  // IANA identifiers; empty: the TLS library's defaults.
  std::vector<std::uint16_t> cipher_suites;
  std::vector<net::TlsAuth> tls_auth;
  // Extra certificate authorities (PEM) trusted instead of the system's; empty: the system's.
  std::string certificate_authorities_pem;
  // Receives the key material of every TLS connection (SSLKEYLOGFILE); null: none.
  std::shared_ptr<TlsKeyLog> key_log;
  Http2Support http2 = Http2Support::offered;
};

// What the transport's environment switch says about HTTP/2: the comma-separated entries of
// VEXA_RUNTIME_DEBUG holding "http2client=0" turn it off.
Http2Support http2_support_from_environment(const char* runtime_debug_value);

}  // namespace vexa::http
