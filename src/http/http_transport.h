#pragma once
// The contract for the script module ("vexa/http"): one HttpTransport per VU, bound to the VU
// worker's event loop. start() hands a request to the worker's curl multi handle and returns at
// once; the completion runs later on the worker's thread, so the module parks the VU after
// start() and resumes it from the completion. Several requests may be in flight at once (batch,
// asyncRequest). Connections belong to one transport and are never shared between VUs.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "http/http_request.h"
#include "http/http_response.h"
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

// Limits of a batch: requests in flight at once, in total and per host (0: no per-host limit).
struct BatchLimits {
  std::int64_t parallel = 20;
  std::int64_t per_host = 6;
};

// Created, used and destroyed on its worker's thread.
class HttpTransport {
 public:
  using Completion = std::move_only_function<void(HttpResult&&)>;
  using BatchCompletion = std::move_only_function<void(std::vector<HttpResult>)>;

  // Fails with the TLS client certificate's error when a "tlsAuth" entry does not parse.
  static base::Result<std::unique_ptr<HttpTransport>> create(boost::asio::io_context& io, TransportOptions options);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Sends the request, follows redirects, reads the body, sends the samples of every hop, and
  // calls the completion once, on the worker's thread, never from inside start().
  void start(HttpRequest request, Completion completion);
  // Runs the requests within the limits and completes once with every result, in request order.
  // A limit below 1 is treated as 1.
  void start_batch(std::vector<HttpRequest> requests, BatchLimits limits, BatchCompletion completion);
  // Closes idle connections ("noVUConnectionReuse" after each iteration).
  void close_idle_connections();
  // Requests started and not yet completed.
  std::size_t requests_in_flight() const;

 public:
  // The transport's insides, for the request runs that live in it.
  struct State;

 private:
  struct Batch;
  explicit HttpTransport(std::shared_ptr<State> state);
  std::shared_ptr<State> m_state;
};

}  // namespace vexa::http
