/*
 * Resolves host names to one address, with a policy filter, a selection rule and an optional
 * cache. lookup_ip asks addresses_of for the filtered list, from the cache or through the lookup
 * function, and select then picks one. Selection runs again for cached lists, so their hosts still
 * rotate or vary. One mutex guards the cache and another the round-robin counters and the random
 * engine; neither is held while the lookup function runs.
 */
#include "net/resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "base/message_format.h"

namespace vexa::net {

LookupResult system_lookup(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    return std::unexpected(
        LookupFailure{.no_such_host = status == EAI_NONAME || status == EAI_NODATA, .reason = gai_strerror(status)});
  }
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    IpAddress address;
    if (entry->ai_family == AF_INET) {
      std::array<std::uint8_t, 4> bytes{};
      // sin_addr is in network byte order, so its bytes copy straight across in written order.
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
      address = IpAddress::from_v4(bytes);
    } else if (entry->ai_family == AF_INET6) {
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
      address = IpAddress::from_v6(bytes);
    } else {
      continue;
    }
    // Only the first appearance of an address is kept, so the system's order stays and no address
    // gets extra weight in selection.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

base::Result<ResolverSettings> ResolverSettings::from_config(const DnsConfig& config) {
  auto ttl = parse_dns_ttl(config.ttl.value());
  if (!ttl) return std::unexpected(ttl.error());
  return ResolverSettings{.ttl = *ttl, .select = config.select.value(), .policy = config.policy.value()};
}

std::vector<IpAddress> apply_dns_policy(DnsPolicy policy, const std::vector<IpAddress>& addresses) {
  // Returned as is, since the split below would group the addresses by family and lose their mixed
  // order.
  if (policy == DnsPolicy::any) return addresses;
  std::vector<IpAddress> v4;
  std::vector<IpAddress> v6;
  // An IPv4-mapped IPv6 address counts as IPv4 but is kept in its mapped form.
  for (const IpAddress& address : addresses) (address.unmapped().is_v4() ? v4 : v6).push_back(address);
  switch (policy) {
    // The prefer cases fall back to the other family; the only cases may return an empty list,
    // which lookup_ip reports as no such host.
    case DnsPolicy::prefer_ipv4: return v4.empty() ? v6 : v4;
    case DnsPolicy::prefer_ipv6: return v6.empty() ? v4 : v6;
    case DnsPolicy::only_ipv4: return v4;
    case DnsPolicy::only_ipv6: return v6;
    case DnsPolicy::any: break;
  }
  return addresses;
}

Resolver::Resolver(ResolverSettings settings, LookupFunction lookup, const base::Clock& clock)
    : m_settings(settings),
      m_lookup(std::move(lookup)),
      m_clock(&clock),
      m_random(static_cast<std::uint64_t>(clock.wall_now().time_since_epoch().count())) {}

bool Resolver::is_cached(std::string_view host) const {
  if (m_settings.ttl <= base::Duration::zero()) return false;
  std::lock_guard lock(m_cache_mutex);
  const auto found = m_cache.find(host);
  // An entry exactly ttl old has expired; addresses_of applies the same test, and the two must
  // agree.
  return found != m_cache.end() && m_clock->now() - found->second.looked_up < m_settings.ttl;
}

std::expected<std::vector<IpAddress>, NetworkError> Resolver::addresses_of(std::string_view host) {
  const bool caching = m_settings.ttl > base::Duration::zero();
  if (caching) {
    std::lock_guard lock(m_cache_mutex);
    const auto found = m_cache.find(host);
    if (found != m_cache.end() && m_clock->now() - found->second.looked_up < m_settings.ttl)
      return found->second.addresses;
  }
  // The lookup runs without the cache lock, so other names resolve meanwhile.
  LookupResult looked_up = m_lookup(host);
  // Failures return before the store below, so they are not cached and the next call looks the
  // name up again.
  if (!looked_up) {
    if (looked_up.error().no_such_host) {
      return std::unexpected(NetworkError{NetworkErrorCode::dns_no_such_host, "lookup: no such host",
                                          base::format_message("lookup %s: no such host", host)});
    }
    const std::string text = base::format_message("lookup %s: %s", host, looked_up.error().reason);
    return std::unexpected(NetworkError{NetworkErrorCode::dns, text, text});
  }
  std::vector<IpAddress> kept = apply_dns_policy(m_settings.policy, *looked_up);
  if (caching) {
    std::lock_guard lock(m_cache_mutex);
    // Stamped after the lookup, so a slow lookup does not use up the entry's ttl. The stored list
    // is already filtered, and an empty one is cached too.
    m_cache.insert_or_assign(std::string(host), CacheEntry{kept, m_clock->now()});
  }
  return kept;
}

std::optional<IpAddress> Resolver::select(std::string_view host, const std::vector<IpAddress>& addresses) {
  if (addresses.empty()) return std::nullopt;
  switch (m_settings.select) {
    case DnsSelect::first: return addresses.front();
    case DnsSelect::round_robin: {
      std::lock_guard lock(m_select_mutex);
      auto found = m_round_robin.find(host);
      if (found == m_round_robin.end()) found = m_round_robin.emplace(std::string(host), 0).first;
      // With three addresses, counts 0, 1, 2, 3 pick indexes 0, 1, 2, 0. The count belongs to the
      // host, not to the list, so it carries on when the addresses change.
      const IpAddress chosen = addresses[found->second % addresses.size()];
      ++found->second;  // an 8-bit counter: wraps from 255 to 0
      return chosen;
    }
    case DnsSelect::random: {
      std::lock_guard lock(m_select_mutex);
      std::uniform_int_distribution<std::size_t> index(0, addresses.size() - 1);
      return addresses[index(m_random)];
    }
  }
  return addresses.front();
}

std::expected<IpAddress, NetworkError> Resolver::lookup_ip(std::string_view host) {
  auto addresses = addresses_of(host);
  if (!addresses) return std::unexpected(addresses.error());
  if (auto chosen = select(host, *addresses)) return *chosen;
  return std::unexpected(NetworkError{NetworkErrorCode::dns_no_such_host, "lookup: no such host",
                                      base::format_message("lookup %s: no such host", host)});
}

}  // namespace vexa::net
