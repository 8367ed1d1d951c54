/*
 * Wraps one shared TransportState and feeds HTTP requests into it, singly or as a batch. Client
 * certificates are loaded before the transport object exists, so a bad one yields an error instead
 * of a transport. A single request goes straight to a request run, while a batch fills a
 * RequestBatch whose vectors are indexed by request position and which then starts its own runs on
 * the same state.
 */
#include "http/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <mutex>
#include <string>
#include <utility>

#include "http/parsed_url.h"
#include "http/request_batch.h"
#include "http/request_run.h"
#include "http/transport_state.h"

namespace vexa::http {

namespace asio = boost::asio;

namespace {

// Threads may create transports at the same time: one runs curl_global_init and the others wait
// for it to finish.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

base::Result<std::unique_ptr<HttpTransport>> HttpTransport::create(asio::io_context& io, TransportOptions options) {
  ensure_curl_initialised();
  if (!options.dialer) options.dialer = std::make_shared<net::Dialer>(net::DialerSettings{});
  // Must read the options before they are moved into the state below.
  auto certificates = detail::load_client_certificates(options.tls_auth);
  if (!certificates) return std::unexpected(certificates.error());
  auto state = std::make_shared<detail::TransportState>(io, std::move(options));
  state->client_certificates = std::move(*certificates);
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(state)));
}

HttpTransport::HttpTransport(std::shared_ptr<detail::TransportState> state) : m_state(std::move(state)) {}

HttpTransport::~HttpTransport() = default;

void HttpTransport::start(HttpRequest request, Completion completion) {
  detail::start_request_run(*m_state, std::move(request), std::move(completion));
}

void HttpTransport::start_batch(std::vector<HttpRequest> requests, BatchLimits limits, BatchCompletion completion) {
  auto batch = std::make_shared<detail::RequestBatch>();
  batch->state = m_state;
  // With a parallel limit of 0 launch() would start nothing and the batch would never complete, so
  // the minimum is 1. A negative per_host becomes 0, which means no limit per host.
  batch->limits = BatchLimits{std::max<std::int64_t>(1, limits.parallel), std::max<std::int64_t>(0, limits.per_host)};
  batch->hosts.reserve(requests.size());
  for (const HttpRequest& request : requests) {
    if (!request.url.parsed.host.empty()) {
      batch->hosts.push_back(request.url.parsed.authority());
      continue;
    }
    auto parsed = parse_url(request.url.text);
    // A URL that does not parse still gets an entry, which keeps hosts aligned with requests.
    batch->hosts.push_back(parsed ? parsed->authority() : std::string());
  }
  batch->results.resize(requests.size());
  batch->waiting.resize(requests.size());
  for (std::size_t index = 0; index < requests.size(); ++index) batch->waiting[index] = index;
  // Moved only now, because the loops and sizes above still read the requests.
  batch->requests = std::move(requests);
  batch->completion = std::move(completion);
  if (batch->requests.empty()) {
    // Posted so that the completion does not run inside start_batch().
    asio::post(m_state->io, [batch] { batch->completion({}); });
    return;
  }
  batch->launch();
}

void HttpTransport::close_idle_connections() {
  // Connections live in the share; a fresh share drops the idle ones (in-flight ones finish first
  // since their handles keep the old share until they complete).
  if (!m_state->active.empty()) return;
  m_state->replace_share();
}

std::size_t HttpTransport::requests_in_flight() const { return m_state->active.size(); }

}  // namespace vexa::http
