#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::http {

// A "WWW-Authenticate: Digest ..." challenge (RFC 7616).
struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  // "MD5", "MD5-sess", "SHA-256", "SHA-256-sess".
  std::string algorithm = "MD5";
  // "auth" when offered, else empty (RFC 2069 form).
  std::string qop;
};

// The Digest challenge among the header's values; nothing when none is offered.
std::optional<DigestChallenge> parse_digest_challenge(std::string_view header_value);

// The Authorization header value answering the challenge; `client_nonce` is random per call in use.
std::string digest_authorization(const DigestChallenge& challenge, std::string_view method, std::string_view uri,
                                 std::string_view user, std::string_view password, std::string_view client_nonce);

// A fresh random client nonce (hex).
std::string make_client_nonce();

}  // namespace vexa::http
