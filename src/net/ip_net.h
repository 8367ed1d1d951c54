#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "net/ip_address.h"

namespace vexa::net {

// An address range in CIDR form ("10.0.0.0/8", "fd00::/8"); the network address is kept masked.
class IpNet {
 public:
  // Reads "address/prefix"; fails with "invalid CIDR address: %s".
  static base::Result<IpNet> parse(std::string_view text);

  // An IPv4 range also holds the mapped form of its addresses, and an IPv6 range the IPv4
  // addresses whose mapped form it holds: both spell the same host.
  bool contains(const IpAddress& address) const;

  const IpAddress& network() const { return m_network; }
  int prefix_length() const { return m_prefix_length; }
  // "10.0.0.0/8": the masked network, whatever host bits the text had.
  std::string to_string() const;

  bool operator==(const IpNet&) const = default;

 private:
  IpAddress m_network;
  int m_prefix_length = 0;
};

// One "blacklistIPs" entry: fails with "failed to parse CIDR '%s': %w".
base::Result<IpNet> blacklist_entry_from_text(std::string_view text);
// The "blacklistIPs" JSON form, a list of CIDR texts; null is absent.
base::Result<std::optional<std::vector<IpNet>>> blacklist_from_json(const nlohmann::json& value);
// The environment form: comma-separated CIDR texts.
base::Result<std::vector<IpNet>> blacklist_from_text(std::string_view text);

// JSON form: the CIDR text.
base::OrderedJson to_ordered_json(const IpNet& net);
// Lets nlohmann::json and base::OrderedJson documents take the value directly.
template <typename Json>
void to_json(Json& json, const IpNet& net) {
  json = Json(to_ordered_json(net));
}

}  // namespace vexa::net
