#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "net/hostname_trie.h"
#include "net/hosts.h"
#include "net/ip_address.h"
#include "net/ip_net.h"
#include "net/network_error.h"
#include "net/resolver.h"

namespace vexa::net {

// The address rules of one VU's connections.
struct DialerSettings {
  std::shared_ptr<Resolver> resolver;
  std::vector<IpNet> blacklist;
  std::optional<HostnameTrie> blocked_hostnames;
  std::optional<Hosts> hosts;
  // The VU's source address from the local IP pool; nothing: the system picks.
  std::optional<IpAddress> local_address;
  base::Duration connect_timeout = std::chrono::seconds(30);
  base::Duration keep_alive = std::chrono::seconds(30);
  // Where the VU counts the bytes its connections move; null: not counted.
  std::atomic<std::uint64_t>* bytes_read = nullptr;
  std::atomic<std::uint64_t>* bytes_written = nullptr;
};

// Where a connection goes.
struct DialTarget {
  IpAddress ip;
  std::uint16_t port = 0;
};

// One VU's dialer: blocked names, host overrides, resolution and blacklisted ranges, decided
// before any connection is made. Read-only after construction except for the byte counters.
class Dialer {
 public:
  explicit Dialer(DialerSettings settings);

  // The target for host:port. Errors: 1111 "hostname is blocked" (detail "hostname (%s) is in a
  // blocked pattern (%s)"), 1110 "ip is blacklisted" (detail "IP (%s) is in a blacklisted range
  // (%s)"), the resolver's 1100/1101; a host override that names no address gives 1101.
  std::expected<DialTarget, NetworkError> resolve(std::string_view host, std::uint16_t port) const;
  // "host:port" ("host" gets port 0); a malformed address fails with code 1000.
  std::expected<DialTarget, NetworkError> resolve_address(std::string_view address) const;
  // The address rules for a target a proxy connects to on our behalf, so a proxy cannot reach what
  // a direct connection may not: a name is checked against the blocked patterns (1111), an address
  // against the blacklist (1110). Names are not resolved here: the proxy resolves them.
  std::optional<NetworkError> check_proxied_target(std::string_view host) const;
  // Whether resolve() may ask the system resolver (and so may block for a while).
  bool may_block(std::string_view host, std::uint16_t port) const;

  void count_read(std::uint64_t bytes) const;
  void count_written(std::uint64_t bytes) const;

  const DialerSettings& settings() const { return m_settings; }

 private:
  std::expected<DialTarget, NetworkError> find_target(std::string_view host, std::uint16_t port) const;

  DialerSettings m_settings;
};

}  // namespace vexa::net
