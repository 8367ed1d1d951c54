/*
 * Runs a batch as a loop between launch(), which fills free slots, and finished(), which frees one
 * and launches again until the last result arrives.
 */
#include "http/request_batch.h"

#include <utility>

#include "http/request_run.h"
#include "http/transport_state.h"

namespace vexa::http::detail {

void RequestBatch::launch() {
  auto owner = state.lock();
  if (!owner) return;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < waiting.size(); ++at) {
    // Requests that must wait are moved to the front of the same vector. kept never passes at, so
    // no unread entry is overwritten.
    const std::size_t index = waiting[at];
    if (static_cast<std::int64_t>(running) >= limits.parallel) {
      waiting[kept++] = index;
      continue;
    }
    std::int64_t& host_running = running_per_host[hosts[index]];
    if (limits.per_host > 0 && host_running >= limits.per_host) {
      waiting[kept++] = index;
      continue;
    }
    ++host_running;
    ++running;
    start_request_run(*owner, std::move(requests[index]), [self = shared_from_this(), index](HttpResult result) {
      self->finished(index, std::move(result));
    });
  }
  waiting.resize(kept);
}

void RequestBatch::finished(std::size_t index, HttpResult result) {
  results[index] = std::move(result);
  --running;
  --running_per_host[hosts[index]];
  // done reaches the total only after each slot is filled, so the dereferences below are valid.
  if (++done < results.size()) return launch();
  std::vector<HttpResult> all;
  all.reserve(results.size());
  for (auto& slot : results) all.push_back(std::move(*slot));
  auto call = std::move(completion);
  call(std::move(all));
}

}  // namespace vexa::http::detail
