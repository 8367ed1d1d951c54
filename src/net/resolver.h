#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "net/dns_config.h"
#include "net/ip_address.h"
#include "net/network_error.h"

namespace vexa::net {

// A failed system lookup.
struct LookupFailure {
  // The name does not exist (as opposed to a resolver that failed).
  bool no_such_host = false;
  // The resolver's own text, e.g. "Temporary failure in name resolution".
  std::string reason;
};
using LookupResult = std::expected<std::vector<IpAddress>, LookupFailure>;
// The system's host lookup: every address of a name. A seam, so tests resolve without a network.
using LookupFunction = std::function<LookupResult(std::string_view host)>;
// getaddrinfo over TCP, every family.
LookupResult system_lookup(std::string_view host);

// The settings of the "dns" option as a resolver uses them.
struct ResolverSettings {
  // 0: no cache.
  base::Duration ttl{0};
  DnsSelect select = DnsSelect::random;
  DnsPolicy policy = DnsPolicy::prefer_ipv4;

  // The option's values; fails with "invalid DNS TTL: %s".
  static base::Result<ResolverSettings> from_config(const DnsConfig& config);
};

// The test-wide name resolver, shared by every VU: policy, selection, an optional cache.
// Thread-safe; the cache is not held during a lookup (two VUs may look up one name at once, the
// later store wins).
class Resolver {
 public:
  explicit Resolver(ResolverSettings settings, LookupFunction lookup = system_lookup,
                    const base::Clock& clock = base::RealClock::instance());

  // One address of the host. Fails with code 1101 ("lookup %s: no such host" as detail) when the
  // name has no address the policy keeps, 1100 with the resolver's text otherwise.
  std::expected<IpAddress, NetworkError> lookup_ip(std::string_view host);
  // Whether lookup_ip would answer from the cache without asking the system.
  bool is_cached(std::string_view host) const;

  const ResolverSettings& settings() const { return m_settings; }

 private:
  struct CacheEntry {
    std::vector<IpAddress> addresses;
    base::Clock::TimePoint looked_up;
  };

  std::expected<std::vector<IpAddress>, NetworkError> addresses_of(std::string_view host);
  std::optional<IpAddress> select(std::string_view host, const std::vector<IpAddress>& addresses);

  ResolverSettings m_settings;
  LookupFunction m_lookup;
  const base::Clock* m_clock;
  std::mutex m_select_mutex;
  std::mt19937_64 m_random;
  std::map<std::string, std::uint8_t, std::less<>> m_round_robin;
  mutable std::mutex m_cache_mutex;
  std::map<std::string, CacheEntry, std::less<>> m_cache;
};

// The addresses the policy keeps, in their order.
std::vector<IpAddress> apply_dns_policy(DnsPolicy policy, const std::vector<IpAddress>& addresses);

}  // namespace vexa::net
