#pragma once
// The requests of one start_batch call and the slots they wait for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_transport.h"

namespace vexa::http::detail {

struct TransportState;

// Each running request's completion holds the batch; the batch holds nothing of the transport but
// a weak reference.
struct RequestBatch : std::enable_shared_from_this<RequestBatch> {
  std::weak_ptr<TransportState> state;
  std::vector<HttpRequest> requests;
  std::vector<std::string> hosts;
  std::vector<std::optional<HttpResult>> results;
  std::unordered_map<std::string, std::int64_t> running_per_host;
  // Requests not started yet, in batch order.
  std::vector<std::size_t> waiting;
  std::size_t running = 0;
  std::size_t done = 0;
  BatchLimits limits;
  HttpTransport::BatchCompletion completion;

  // Starts waiting requests in order while the limits allow. A request whose host is full waits
  // for that host only: later requests to other hosts go ahead of it.
  void launch();
  void finished(std::size_t index, HttpResult result);
};

}  // namespace vexa::http::detail
