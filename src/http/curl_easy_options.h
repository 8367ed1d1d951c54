#pragma once
// The test's transport options as curl settings: what every easy handle of a transport keeps for
// its whole life, set once when the handle is made.

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http/transport_options.h"

namespace vexa::http::detail {

// "tlsCipherSuites" as OpenSSL's two lists (colon-separated names); empty: the library's defaults.
struct CipherLists {
  // TLS 1.2 and below.
  std::string tls12;
  std::string tls13;
};
// Unknown identifiers are left out.
CipherLists cipher_lists_of(const std::vector<std::uint16_t>& suites);

// Sets the options every request of the transport shares: protocols, decoding, keep-alive, source
// address, reuse, HTTP version and TLS. Curl does not copy the certificate authorities: `options`
// must outlive the handle.
void apply_transport_options(CURL* easy, const TransportOptions& options, const CipherLists& ciphers);

}  // namespace vexa::http::detail
