#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/parsed_url.h"
#include "net/ip_address.h"
#include "net/ip_net.h"

namespace vexa::http {

// The standard proxy variables as the process sees them (upper-case names win over lower-case).
struct ProxyEnvironment {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
  // REQUEST_METHOD is set: we run as a CGI program, where HTTP_PROXY may come from a request header.
  bool cgi = false;

  // Reads HTTP_PROXY / http_proxy, HTTPS_PROXY / https_proxy, NO_PROXY / no_proxy, REQUEST_METHOD.
  static ProxyEnvironment read(const std::function<std::optional<std::string>(std::string_view)>& lookup);
  static ProxyEnvironment from_process();
};

// Which proxy a request goes through. Read-only after construction, shared by every VU.
class ProxySelection {
 public:
  explicit ProxySelection(const ProxyEnvironment& environment);

  // Whether any proxy is configured at all.
  bool empty() const { return !m_http && !m_https && !m_http_error && !m_https_error; }
  // The proxy for a request to the URL, nothing to go direct. localhost and loopback addresses
  // never go through a proxy, nor do hosts that NO_PROXY lists. Fails with "invalid proxy address
  // %q: ..." when the variable for the URL's scheme does not parse, and refuses HTTP_PROXY in a
  // CGI environment.
  base::Result<std::optional<ParsedUrl>> proxy_for(const ParsedUrl& url) const;

 private:
  struct DomainRule {
    // With a leading ".": matches names ending in it.
    std::string suffix;
    // Also the name without the leading "." ("example.com" lists the domain itself too).
    bool matches_itself = false;
    std::string port;
  };
  struct AddressRule {
    net::IpAddress address;
    std::string port;
  };
  bool bypasses(const ParsedUrl& url) const;

  std::optional<ParsedUrl> m_http;
  std::optional<ParsedUrl> m_https;
  std::optional<std::string> m_http_error;
  std::optional<std::string> m_https_error;
  bool m_cgi = false;
  bool m_bypass_all = false;
  std::vector<net::IpNet> m_networks;
  std::vector<AddressRule> m_addresses;
  std::vector<DomainRule> m_domains;
};

}  // namespace vexa::http
