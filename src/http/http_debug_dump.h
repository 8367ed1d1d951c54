#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "http/header_list.h"
#include "http/parsed_url.h"
#include "metrics/tags_and_meta.h"
#include "net/http_debug.h"

namespace vexa::http {

// The "httpDebug" dumps of one request, hop by hop: the request as sent and the response as it
// arrived, each logged at info level with a fresh "request_id" per hop. Bodies only in full mode.
// Authorization values are masked. Made only when the option is on, so requests without it pay
// nothing.
class HttpDebugDump {
 public:
  HttpDebugDump(net::HttpDebugMode mode, base::Logger& logger, std::uint64_t vu_id, std::int64_t iteration,
                const metrics::TagsAndMeta& tags_and_meta);

  // Logs "Request:\n<dump>\n" for a hop about to be sent and, in full mode, has curl hand the
  // response's bytes to this dump.
  void log_request(CURL* easy, std::string_view method, const ParsedUrl& url, const HeaderList& headers,
                   const std::optional<std::string>& body);
  // Logs "Response:\n<dump>\n" once the hop's response is in; the status line is curl's.
  void log_response(std::string_view status_line, const HeaderList& headers);

  // "Request:\n" + the dump of a request as written on the wire (CR LF as LF).
  static std::string request_text(std::string_view method, const ParsedUrl& url, const HeaderList& headers,
                                  const std::optional<std::string>& body, net::HttpDebugMode mode);
  static std::string response_text(std::string_view status_line, const HeaderList& headers, std::string_view body,
                                   net::HttpDebugMode mode);

  // Curl's debug callback with the dump as its data; a transfer that watches curl's reports itself
  // passes them on here.
  static int on_curl_debug(CURL* easy, curl_infotype type, char* data, std::size_t size, void* dump);

 private:
  net::HttpDebugMode m_mode;
  base::Logger& m_logger;
  base::LogFields m_fields;
  // The response body bytes of the hop in flight, as they came off the connection (full mode).
  std::string m_response_body;
};

}  // namespace vexa::http
