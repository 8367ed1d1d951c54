#pragma once

#include <memory>
#include <mutex>

#include "base/error.h"
#include "http/http_transport.h"
#include "http/rate_limiter.h"
#include "js/vu_state.h"
#include "net/resolver.h"

namespace vexa::js::modules::http {

// What every VU of a run shares: the name resolver and the request rate limit. Made from the first
// VU's options (all VUs have the same); thread-safe.
class SharedNetwork {
 public:
  // Fails with the "dns" option's error.
  base::Result<std::shared_ptr<net::Resolver>> resolver(const config::Options& options);
  // Null when the "rps" option sets no limit.
  std::shared_ptr<vexa::http::RateLimiter> rate_limiter(const config::Options& options);

 private:
  std::mutex m_mutex;
  std::shared_ptr<net::Resolver> m_resolver;
  bool m_rate_limit_read = false;
  std::shared_ptr<vexa::http::RateLimiter> m_rate_limiter;
};

// One VU's transport settings from its options and state: samples, tags, logging, address rules,
// connection reuse, TLS.
base::Result<vexa::http::TransportOptions> transport_options_for(VuState& state, SharedNetwork& network);

}  // namespace vexa::js::modules::http
