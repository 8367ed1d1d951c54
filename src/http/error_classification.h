#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "net/network_error.h"

namespace vexa::http {

// What is known about a failed transfer when it is classified.
struct TransferFailure {
  CURLcode code = CURLE_OK;
  // The system error number of the failing socket call (CURLINFO_OS_ERRNO), 0 when none.
  long os_errno = 0;
  // Curl's error buffer, or its generic text when the buffer is empty.
  std::string text;
  // Whether the TCP connection was made (so a timeout happened after dialling).
  bool connected = false;
  // Whether any part of the request had been written (a send error then fails a write).
  bool request_sent = false;
  // OpenSSL's certificate verification result (CURLINFO_SSL_VERIFYRESULT).
  long certificate_verify_result = 0;
  // The error code of an HTTP/2 GOAWAY frame received on the connection before the failure.
  std::optional<long> http2_goaway_code;
};

// The code and message of a failed transfer (the table of network error codes).
net::NetworkError classify_transfer_failure(const TransferFailure& failure);

// The RFC 7540 name of an HTTP/2 error code, "NO_ERROR" .. "HTTP_1_1_REQUIRED", or the number.
std::string http2_error_name(long code);

}  // namespace vexa::http
