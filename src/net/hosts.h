#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "net/ip_address.h"
#include "net/pattern_trie.h"

namespace vexa::net {

// Where a host override sends a connection: an IP literal, optionally with a port. A target that is
// not an IP literal is kept by name with no address; what dialling it does is the dialer's choice.
struct HostTarget {
  // The address or name as written, without brackets, zone or port.
  std::string host;
  std::optional<IpAddress> ip;
  // The IPv6 zone after "%", if any.
  std::string zone;
  // 0: none given, so the dialled port is kept.
  std::uint16_t port = 0;

  // "10.0.0.1", "10.0.0.2:8443", "[fd::1]:443".
  std::string to_string() const;
  bool operator==(const HostTarget&) const = default;
};

// Reads a target: "10.0.0.1", "10.0.0.1:8080", "fd::1", "[fd::1]:443". Fails with
// "invalid host target '%s'" for an empty or malformed text and "invalid port '%s' in host target
// '%s'" for a port that is not a number from 0 to 65535.
base::Result<HostTarget> parse_host_target(std::string_view text);

// The "hosts" option: host patterns ("api.test", "*.api.test", "api.test:443") mapped to targets.
class Hosts {
 public:
  Hosts() = default;

  // Fails with "invalid host pattern '%s'" or the target's error. Patterns are lower-cased; of two
  // entries that differ only in case, the later wins.
  static base::Result<Hosts> from_entries(const std::vector<std::pair<std::string, std::string>>& entries);
  // JSON form: an object from pattern to target text; null is absent.
  static base::Result<std::optional<Hosts>> from_json(const nlohmann::json& value);
  // Environment form: comma-separated "pattern=target" items.
  static base::Result<Hosts> from_text(std::string_view text);

  // The target of the pattern matching a name ("host" or "host:port"), or nothing.
  std::optional<HostTarget> match(std::string_view name) const;
  // The override for dialling host:port: an entry for "host:port" first, then one for the host
  // alone; a target that names no port takes the dialled one.
  std::optional<HostTarget> find_target(std::string_view host, std::uint16_t port) const;

  bool empty() const { return m_targets.empty(); }
  // Lower-cased pattern to target.
  const std::map<std::string, HostTarget>& targets() const { return m_targets; }
  std::string to_text() const;

  bool operator==(const Hosts& other) const { return m_targets == other.m_targets; }

 private:
  PatternTrie m_trie;
  std::map<std::string, HostTarget> m_targets;
};

// JSON form: an object from lower-cased pattern to target text.
base::OrderedJson to_ordered_json(const Hosts& hosts);
// Lets nlohmann::json and base::OrderedJson documents take the value directly.
template <typename Json>
void to_json(Json& json, const Hosts& hosts) {
  json = Json(to_ordered_json(hosts));
}

}  // namespace vexa::net
