/*
 * Decides which address and port a connection goes to and refuses targets that the settings
 * forbid. resolve_address splits a text into host and port for resolve, which has find_target
 * choose an address and then applies the blacklist to it. find_target tries the blocked names, the
 * hosts mapping, a literal address and the resolver, in that order. The methods are const and
 * change no settings; the byte counters are reached through pointers.
 */
#include "net/dialer.h"

#include <charconv>

#include "base/message_format.h"

namespace vexa::net {

Dialer::Dialer(DialerSettings settings) : m_settings(std::move(settings)) {
  // From here on the resolver is set, so find_target and may_block use it without a null check.
  if (!m_settings.resolver) m_settings.resolver = std::make_shared<Resolver>(ResolverSettings{});
}

namespace {

NetworkError blocked_hostname(std::string_view host, std::string_view pattern) {
  return NetworkError{NetworkErrorCode::blocked_hostname, "hostname is blocked",
                      base::format_message("hostname (%s) is in a blocked pattern (%s)", host, pattern)};
}

std::optional<NetworkError> blacklisted(const std::vector<IpNet>& blacklist, const IpAddress& ip) {
  for (const IpNet& range : blacklist) {
    if (range.contains(ip)) {
      return NetworkError{
          NetworkErrorCode::blacklisted_ip, "ip is blacklisted",
          base::format_message("IP (%s) is in a blacklisted range (%s)", ip.to_string(), range.to_string())};
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<DialTarget, NetworkError> Dialer::find_target(std::string_view host, std::uint16_t port) const {
  const std::optional<IpAddress> literal = IpAddress::parse(host);
  if (!literal && m_settings.blocked_hostnames) {
    if (auto pattern = m_settings.blocked_hostnames->contains(host))
      return std::unexpected(blocked_hostname(host, *pattern));
  }
  // The mapping is asked before a literal address is used, so an entry can redirect an address as
  // well as a name.
  if (m_settings.hosts) {
    if (auto target = m_settings.hosts->find_target(host, port)) {
      // A target written as a name has no address; dialling it would bypass the address rules.
      if (!target->ip) {
        return std::unexpected(NetworkError{NetworkErrorCode::dns_no_such_host, "lookup: no such host",
                                            base::format_message("lookup %s: no such host", target->host)});
      }
      // A mapped port of 0 means that the entry names none, and the caller's port is kept.
      return DialTarget{*target->ip, target->port != 0 ? target->port : port};
    }
  }
  if (literal) return DialTarget{*literal, port};
  auto looked_up = m_settings.resolver->lookup_ip(host);
  if (!looked_up) return std::unexpected(looked_up.error());
  return DialTarget{*looked_up, port};
}

std::expected<DialTarget, NetworkError> Dialer::resolve(std::string_view host, std::uint16_t port) const {
  auto target = find_target(host, port);
  if (!target) return target;
  // The check runs on the final address, so it covers mapped, literal and looked-up targets alike.
  if (auto refused = blacklisted(m_settings.blacklist, target->ip)) return std::unexpected(std::move(*refused));
  return target;
}

std::optional<NetworkError> Dialer::check_proxied_target(std::string_view host) const {
  // No lookup is made here: a literal is compared with the blacklist only, and a name with the
  // blocked patterns only.
  if (const std::optional<IpAddress> literal = IpAddress::parse(host))
    return blacklisted(m_settings.blacklist, *literal);
  if (m_settings.blocked_hostnames) {
    if (auto pattern = m_settings.blocked_hostnames->contains(host)) return blocked_hostname(host, *pattern);
  }
  return std::nullopt;
}

std::expected<DialTarget, NetworkError> Dialer::resolve_address(std::string_view address) const {
  std::string_view host = address;
  std::uint16_t port = 0;
  const auto malformed = [&] {
    const std::string text = base::format_message("address %s: missing port in address", address);
    return std::unexpected(NetworkError{NetworkErrorCode::general, text, text});
  };
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return malformed();
    const std::string_view rest = host.substr(close + 1);
    // For [::1]:443, close is 4, so the host becomes ::1 and rest is :443. With nothing after the
    // bracket the port stays 0.
    host = host.substr(1, close - 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return malformed();
      const std::string_view digits = rest.substr(1);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ptr != digits.data() + digits.size())
        return malformed();
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(':') == colon) {
    // This branch needs exactly one colon, so a bare ::1 is kept whole as the host with port 0.
    // The number must reach the end of the text: example.com:80x is malformed.
    const std::string_view digits = host.substr(colon + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ptr != digits.data() + digits.size())
      return malformed();
    host = host.substr(0, colon);
  }
  return resolve(host, port);
}

// Mirrors the order of find_target: each case that it settles without the resolver returns false,
// and only a name that is not cached returns true. A new step there needs its counterpart here.
bool Dialer::may_block(std::string_view host, std::uint16_t port) const {
  if (IpAddress::parse(host)) return false;
  if (m_settings.blocked_hostnames && m_settings.blocked_hostnames->contains(host)) return false;
  if (m_settings.hosts && m_settings.hosts->find_target(host, port)) return false;
  return !m_settings.resolver->is_cached(host);
}

void Dialer::count_read(std::uint64_t bytes) const {
  // A null pointer turns counting off. Relaxed order is enough for a running total, but a reader
  // must not take it as a sign that other data is ready.
  if (m_settings.bytes_read != nullptr) m_settings.bytes_read->fetch_add(bytes, std::memory_order_relaxed);
}

void Dialer::count_written(std::uint64_t bytes) const {
  if (m_settings.bytes_written != nullptr) m_settings.bytes_written->fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace vexa::net
