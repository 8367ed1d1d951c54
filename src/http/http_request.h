#pragma once
// The contract for the script module ("vexa/http"): the parsed request it hands to HttpTransport.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "http/header_list.h"
#include "http/parsed_url.h"
#include "metrics/tags_and_meta.h"
#include "net/network_error.h"

namespace vexa::http {

class CookieJar;

// How the response body is handed back: text, bytes (the module makes an ArrayBuffer), or read
// and dropped.
enum class ResponseType : std::uint8_t { text = 0, binary = 1, none = 2 };
// "text", "binary", "none".
std::string_view response_type_name(ResponseType type);
// Fails with "%s does not belong to ResponseType values".
base::Result<ResponseType> response_type_from_name(std::string_view name);

// Request body compressions, applied in the listed order.
enum class CompressionType : std::uint8_t { gzip = 0, deflate = 1, zstd = 2, br = 3 };
// "gzip", "deflate", "zstd", "br".
std::string_view compression_type_name(CompressionType type);
// Fails with "%s does not belong to CompressionType values".
base::Result<CompressionType> compression_type_from_name(std::string_view name);

// Which statuses count as expected (not failed): exact codes first, then inclusive ranges.
struct ExpectedStatuses {
  std::vector<std::pair<int, int>> ranges;
  std::vector<int> exact;

  // 200 to 399: the rule every client starts with.
  static ExpectedStatuses default_rule() { return ExpectedStatuses{.ranges = {{200, 399}}, .exact = {}}; }
  bool matches(int status) const;
  bool operator==(const ExpectedStatuses&) const = default;
};

// A request target with a stable name for the "name" tag.
struct RequestUrl {
  // The URL as written; it may hold credentials, so it never goes into tags or logs.
  std::string text;
  // The "name" tag: the masked URL for a plain URL, the template with "${}" for a URL template.
  std::string name;
  // The text with credentials masked: "****:****" for user and password, "****" for a user only.
  std::string clean;
  // The text split into its parts, so the transport need not parse it again.
  ParsedUrl parsed;

  bool operator==(const RequestUrl&) const = default;
};

// Parses the text; fails with code 1020 and "invalid URL: <reason>". A name equal to the text
// becomes the masked URL; any other name has its credentials masked the same way.
std::expected<RequestUrl, net::NetworkError> make_request_url(std::string text, std::string name);
inline std::expected<RequestUrl, net::NetworkError> make_request_url(std::string text) {
  std::string name = text;
  return make_request_url(std::move(text), std::move(name));
}
// The URL text with the user-information part masked.
std::string mask_url_credentials(std::string_view url);

// A cookie set on the request by the script; "replace" hides the jar's cookie of the same name.
struct RequestCookie {
  std::string name;
  std::string value;
  bool replace = false;
  bool operator==(const RequestCookie&) const = default;
};

// How the request authenticates.
enum class AuthScheme : std::uint8_t {
  // Credentials in the URL, if any, go out as basic authentication.
  basic,
  digest,
  ntlm,
};
// "digest" and "ntlm" pick those schemes; any other text is basic.
AuthScheme auth_scheme_from_text(std::string_view text);

// One request as the script module parsed it. Plain data: the transport takes it by value.
struct HttpRequest {
  // Used unchanged ("GET", "post", "PURGE"...).
  std::string method = "GET";
  RequestUrl url;
  // Header names as the script wrote them, canonical form preferred. A "Host" header sets the
  // request's host; a "Content-Length" header is replaced by the real length (with a warning);
  // a "Cookie" header set here is sent along with the jar's and the request cookies.
  HeaderList headers;
  // The body before compression; nothing for a request without one.
  std::optional<std::string> body;
  std::vector<CompressionType> compressions;
  // The whole request, redirects and body included.
  base::Duration timeout = std::chrono::seconds(60);
  AuthScheme auth = AuthScheme::basic;
  // When set, a failed request completes with the error instead of a response carrying it.
  bool throw_on_failure = false;
  // How many redirects are followed; `redirects_chosen` when the script chose the number, which
  // silences the warning when the limit stops a chain.
  std::int64_t max_redirects = 10;
  bool redirects_chosen = false;
  ResponseType response_type = ResponseType::text;
  // Nothing: no "expected_response" tag and no http_req_failed sample.
  std::optional<ExpectedStatuses> expected_statuses = ExpectedStatuses::default_rule();
  // The jar that sends and stores cookies (the VU's or the script's own); null: no cookies.
  std::shared_ptr<CookieJar> cookie_jar;
  std::vector<RequestCookie> cookies;
  // The VU's tags and metadata plus the script's "tags" param; "name" here overrides the URL's.
  metrics::TagsAndMeta tags_and_meta;
  // The VU's context: once it is done the request is cancelled, and no samples or warnings follow.
  base::Context context = base::Context::background();
  // For log fields of "httpDebug" dumps.
  std::uint64_t vu_id = 0;
  std::int64_t iteration = 0;
};

}  // namespace vexa::http
