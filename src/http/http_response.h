#pragma once
// The contract for the script module ("vexa/http"): what a finished request hands back.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/header_list.h"
#include "http/http_request.h"
#include "net/network_error.h"

namespace vexa::http {

// Phase durations of the last hop, in milliseconds. duration = sending + waiting + receiving.
struct ResponseTimings {
  double duration = 0;
  double blocked = 0;
  // Name resolution is part of blocked; kept for scripts that read it.
  double looking_up = 0;
  double connecting = 0;
  double tls_handshaking = 0;
  double sending = 0;
  double waiting = 0;
  double receiving = 0;
};

// A cookie the final response set ("cookies" of a response).
struct ResponseCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool http_only = false;
  bool secure = false;
  std::int64_t max_age = 0;
  // Milliseconds since the Unix epoch; 0 when the cookie named no expiry.
  std::int64_t expires = 0;
};

// The stapled OCSP response of a TLS connection; "unknown" and zeros when there was none.
struct OcspInfo {
  std::int64_t produced_at = 0;
  std::int64_t this_update = 0;
  std::int64_t next_update = 0;
  std::int64_t revoked_at = 0;
  std::string revocation_reason;
  std::string status = "unknown";
};

// What was sent ("request" of a response): the first hop as the transport built it.
struct RequestRecord {
  std::string method;
  std::string url;
  // As sent; a script sees them by canonical name, with the cookies of the "Cookie" header (the
  // tables are built only when it reads them: header_table, cookies_of_header).
  HeaderList headers;
  // The body before compression; empty when there was none.
  std::string body;
};

struct HttpResponse {
  std::string remote_ip;
  int remote_port = 0;
  // The URL of the last request made (after redirects).
  std::string url;
  // 0 when the request failed.
  int status = 0;
  std::string status_text;
  // "HTTP/1.1", "HTTP/2.0"; empty when no response came.
  std::string proto;
  // In the order received, names in canonical form; a script sees several values of one name
  // joined with ", " (built only when it reads them).
  HeaderList headers;
  std::map<std::string, std::vector<ResponseCookie>> cookies;
  // Null for response type "none", for 1xx, 204 and 304, and when no response came; what was
  // read so far when reading failed part-way. Bytes for both "text" and "binary".
  std::optional<std::string> body;
  ResponseType response_type = ResponseType::text;
  ResponseTimings timings;
  // "tls1.0" .. "tls1.3"; empty without TLS.
  std::string tls_version;
  std::string tls_cipher_suite;
  OcspInfo ocsp;
  // Empty on success and for statuses of 400 and above.
  std::string error;
  // The failure's code, or status + 1000 for statuses of 400 and above; 0 otherwise.
  std::uint32_t error_code = 0;
  RequestRecord request;
};

// A response, or the failure when the request asked to throw (and for failures that always
// throw: status 101, a body that cannot be compressed).
using HttpResult = std::expected<HttpResponse, net::NetworkError>;

}  // namespace vexa::http
