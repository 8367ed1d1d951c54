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
#include <vector>

#include "base/error.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/transport_options.h"

namespace vexa::http {

namespace detail {
struct TransportState;
}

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

 private:
  explicit HttpTransport(std::shared_ptr<detail::TransportState> state);
  std::shared_ptr<detail::TransportState> m_state;
};

}  // namespace vexa::http
