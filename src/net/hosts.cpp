/*
 * Reads host overrides and finds the one that applies to a dialled host and port. Both input forms
 * become pattern and target pairs for from_entries, which stores each lower-cased pattern twice:
 * in the trie that does the matching and as the key of the target map. A lookup asks the trie for
 * the matching pattern and then takes its target from the map, so the two must hold the same keys.
 */
#include "net/hosts.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/message_format.h"
#include "net/hostname_pattern.h"
#include "net/option_text.h"

namespace vexa::net {
namespace {

base::Result<std::uint16_t> parse_port(std::string_view port, std::string_view target) {
  const auto invalid = [&] {
    return base::fail(base::format_message("invalid port '%s' in host target '%s'", port, target));
  };
  // The limit of five digits keeps the sum below at 99999 or less, so it can't overflow.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return invalid();
  }
  unsigned value = 0;
  for (const char digit : port) value = value * 10 + static_cast<unsigned>(digit - '0');
  // "70000" has five digits and gets this far. "0" is accepted and then means the same as no port.
  if (value > 65535) return invalid();
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Puts the zone back before the port is joined, so that it lands inside the brackets:
// "[fe80::1%eth0]:443".
std::string HostTarget::to_string() const {
  std::string address = zone.empty() ? host : host + "%" + zone;
  if (port == 0) return address;
  return join_host_port(address, port);
}

base::Result<HostTarget> parse_host_target(std::string_view text) {
  const auto invalid = [&] { return base::fail(base::format_message("invalid host target '%s'", text)); };
  HostTarget target;
  std::string_view host = text;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return invalid();
    // For "[fd::1]:443" the closing bracket is at index 6, so five characters, "fd::1", are taken
    // and ":443" is left as the rest.
    host = text.substr(1, close - 1);
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return invalid();
      port = rest.substr(1);
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    // Exactly one colon means host and port. A text with more colons, such as "fd::1", is taken
    // whole as an address without a port.
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return invalid();
  if (port) {
    auto number = parse_port(*port, text);
    if (!number) return std::unexpected(std::move(number.error()));
    target.port = *number;
  }
  const auto percent = host.find('%');
  if (percent != std::string_view::npos) {
    const auto address = IpAddress::parse(host.substr(0, percent));
    // A zone is split off only after an IPv6 literal and only when it isn't empty. Otherwise the
    // whole text, percent sign included, stays as a name without an address.
    if (address && !address->is_v4() && percent + 1 < host.size()) {
      target.ip = address;
      target.zone = std::string(host.substr(percent + 1));
      host = host.substr(0, percent);
    }
  } else {
    // A name gives no address here, and that is not an error.
    target.ip = IpAddress::parse(host);
  }
  target.host = std::string(host);
  return target;
}

base::Result<Hosts> Hosts::from_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
  Hosts hosts;
  for (const auto& [pattern, target_text] : entries) {
    if (!is_valid_host_pattern(pattern)) {
      return base::fail(base::format_message("invalid host pattern '%s'", pattern));
    }
    auto target = parse_host_target(target_text);
    if (!target) return std::unexpected(std::move(target.error()));
    // The trie's answer is used as a key of the target map, so both must get the same lower-cased
    // spelling. The key is inserted into the trie first because the next step moves it away.
    auto key = to_lower_ascii(pattern);
    hosts.m_trie.insert(key);
    hosts.m_targets.insert_or_assign(std::move(key), std::move(*target));
  }
  return hosts;
}

base::Result<std::optional<Hosts>> Hosts::from_json(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<Hosts>();
  if (!value.is_object()) return base::fail(not_a_valid_value(value, "hosts"));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [pattern, target] : value.items()) {
    if (!target.is_string()) return base::fail(not_a_valid_value(target, "host target"));
    entries.emplace_back(pattern, target.get<std::string>());
  }
  auto hosts = from_entries(entries);
  if (!hosts) return std::unexpected(std::move(hosts.error()));
  return std::optional<Hosts>(std::move(*hosts));
}

base::Result<Hosts> Hosts::from_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& item : split_option_list(text)) {
    // Splits at the first equals sign; any later one goes to the target.
    const auto equals = item.find('=');
    if (equals == std::string::npos) {
      return base::fail(base::format_message("invalid hosts entry '%s', expected [pattern]=[target]", item));
    }
    entries.emplace_back(trim_blanks(std::string_view(item).substr(0, equals)),
                         trim_blanks(std::string_view(item).substr(equals + 1)));
  }
  return from_entries(entries);
}

std::optional<HostTarget> Hosts::match(std::string_view name) const {
  if (m_targets.empty()) return std::nullopt;
  const auto pattern = m_trie.find(name);
  if (!pattern) return std::nullopt;
  // at() throws when the key is missing, which can't happen as long as each pattern in the trie
  // also has a target.
  return m_targets.at(*pattern);
}

std::optional<HostTarget> Hosts::find_target(std::string_view host, std::uint16_t port) const {
  std::string with_port(host);
  with_port.append(":").append(std::to_string(port));
  auto target = match(with_port);
  if (!target) target = match(host);
  // An entry without a port keeps the dialled one; dialling port 0 could never connect.
  if (target && target->port == 0) target->port = port;
  return target;
}

std::string Hosts::to_text() const {
  std::string text;
  // The map is sorted, so entries come out ordered by pattern, not in the order they were given.
  for (const auto& [pattern, target] : m_targets) {
    if (!text.empty()) text += ',';
    text.append(pattern).append("=").append(target.to_string());
  }
  return text;
}

base::OrderedJson to_ordered_json(const Hosts& hosts) {
  base::OrderedJson json = base::OrderedJson::object();
  for (const auto& [pattern, target] : hosts.targets()) json[pattern] = target.to_string();
  return json;
}

}  // namespace vexa::net
