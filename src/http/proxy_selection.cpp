/*
 * Decides whether a request goes direct, through a proxy, or fails because of the proxy settings.
 * The environment is read into plain strings, and the ProxySelection constructor turns them into
 * parsed proxies, stored error texts and bypass rules. A malformed proxy value does not fail
 * construction; its error surfaces from proxy_for() when a request of that scheme needs the proxy.
 * After construction the rules are only read.
 */
#include "http/proxy_selection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/message_format.h"

namespace vexa::http {

namespace {

std::string trimmed_lower(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  return lowered;
}

// A proxy value may leave out the scheme ("proxy.local:3128" means an HTTP proxy).
void parse_proxy(const std::string& value, std::optional<ParsedUrl>& proxy, std::optional<std::string>& error) {
  // An empty value sets neither proxy nor error, which proxy_for() reads as "go direct". Otherwise
  // exactly one of the two is set.
  if (value.empty()) return;
  auto parsed = parse_url(value);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    if (value.find("://") == std::string::npos) parsed = parse_url("http://" + value);
  }
  if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) {
    proxy = std::move(*parsed);
    return;
  }
  const std::string reason = parsed ? "unsupported proxy scheme " + parsed->scheme : parsed.error().message();
  error = base::format_message("invalid proxy address %q: %s", value, reason);
}

// "host:port" or "[v6]:port" split; the port is empty when there is none.
std::pair<std::string, std::string> split_host_port(const std::string& entry) {
  // For "[::1]:8080" the closing bracket is at 4, so the host is the 3 characters from 1, "::1",
  // and the port starts at 6.
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string::npos) return {entry, ""};
    const std::string host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') return {host, entry.substr(close + 2)};
    return {host, ""};
  }
  const std::size_t colon = entry.find(':');
  // A second colon means a bare IPv6 address such as "fe80::1", which has no port to split off.
  if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) return {entry, ""};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

bool is_loopback(const net::IpAddress& address) {
  static const net::IpNet k_v4 = *net::IpNet::parse("127.0.0.0/8");
  static const net::IpNet k_v6 = *net::IpNet::parse("::1/128");
  return k_v4.contains(address) || k_v6.contains(address);
}

}  // namespace

// An upper-case variable that is set but empty falls back to the lower-case one. REQUEST_METHOD
// likewise counts only when it is not empty.
ProxyEnvironment ProxyEnvironment::read(const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  const auto first_of = [&lookup](std::string_view upper, std::string_view lower) {
    if (auto value = lookup(upper); value && !value->empty()) return *value;
    return lookup(lower).value_or("");
  };
  ProxyEnvironment environment;
  environment.http_proxy = first_of("HTTP_PROXY", "http_proxy");
  environment.https_proxy = first_of("HTTPS_PROXY", "https_proxy");
  environment.no_proxy = first_of("NO_PROXY", "no_proxy");
  environment.cgi = !lookup("REQUEST_METHOD").value_or("").empty();
  return environment;
}

ProxyEnvironment ProxyEnvironment::from_process() {
  return read([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated name, hence the temporary string.
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
}

ProxySelection::ProxySelection(const ProxyEnvironment& environment) : m_cgi(environment.cgi) {
  parse_proxy(environment.http_proxy, m_http, m_http_error);
  parse_proxy(environment.https_proxy, m_https, m_https_error);
  std::string_view rest = environment.no_proxy;
  while (!rest.empty()) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    const std::string entry = trimmed_lower(rest.substr(0, comma));
    // The last entry has no comma after it, so the step is capped at what is left. "a,b" removes 2
    // characters, then 1, and the loop ends.
    rest.remove_prefix(std::min(comma + 1, rest.size()));
    if (entry.empty()) continue;
    // Later entries can be ignored, because bypasses() tests this flag before the lists.
    if (entry == "*") {
      m_bypass_all = true;
      return;
    }
    // Ranges are handled before the port split, since "fd00::/8" contains colons of its own. A
    // range that does not parse adds no rule.
    if (entry.find('/') != std::string::npos) {
      if (auto network = net::IpNet::parse(entry)) m_networks.push_back(*network);
      continue;
    }
    auto [host, port] = split_host_port(entry);
    if (host.empty()) continue;
    if (auto address = net::IpAddress::parse(host)) {
      m_addresses.push_back(AddressRule{*address, port});
      continue;
    }
    // "*.example.com" and ".example.com" list subdomains only; "example.com" the domain too.
    if (host.starts_with("*.")) host.erase(0, 1);
    DomainRule rule;
    // "example.com" is stored as ".example.com" plus the flag, so it matches "example.com" and
    // "a.example.com" but not "notexample.com". "*.example.com" has lost its star by now and
    // leaves the flag off.
    rule.matches_itself = !host.starts_with('.');
    rule.suffix = rule.matches_itself ? "." + host : host;
    rule.port = port;
    m_domains.push_back(std::move(rule));
  }
}

// Host comparisons are exact, relying on both sides being lower case already. Ports are compared
// as text, and a rule without a port matches every port.
bool ProxySelection::bypasses(const ParsedUrl& url) const {
  if (m_bypass_all || url.host == "localhost") return true;
  const std::string port = std::to_string(url.port);
  const auto address = net::IpAddress::parse(url.host);
  if (address) {
    if (is_loopback(*address)) return true;
    for (const net::IpNet& network : m_networks)
      if (network.contains(*address)) return true;
    for (const AddressRule& rule : m_addresses)
      if (rule.address == *address && (rule.port.empty() || rule.port == port)) return true;
  }
  for (const DomainRule& rule : m_domains) {
    // substr(1) drops the leading dot to compare with the domain itself.
    const bool matches = url.host.ends_with(rule.suffix) || (rule.matches_itself && url.host == rule.suffix.substr(1));
    if (matches && (rule.port.empty() || rule.port == port)) return true;
  }
  return false;
}

base::Result<std::optional<ParsedUrl>> ProxySelection::proxy_for(const ParsedUrl& url) const {
  const bool secure = url.is_https();
  const std::optional<ParsedUrl>& proxy = secure ? m_https : m_http;
  const std::optional<std::string>& error = secure ? m_https_error : m_http_error;
  if (!proxy && !error) return std::optional<ParsedUrl>();
  // Bypassing comes before both failures below, so a request to localhost still works when the
  // proxy value is malformed or refused.
  if (bypasses(url)) return std::optional<ParsedUrl>();
  if (error) return base::fail(*error);
  // A CGI request's "Proxy:" header arrives as HTTP_PROXY; honouring it would let any client
  // redirect our requests.
  if (!secure && m_cgi) return base::fail("refusing to use HTTP_PROXY value in CGI environment");
  return proxy;
}

}  // namespace vexa::http
