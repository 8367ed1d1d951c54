/*
 * Holds the helpers that turn option text and URLs into the values of a request, and the test for
 * expected statuses. Parsing an enum name searches with the function that prints it, so the two
 * directions cannot disagree on spelling. Building a request URL parses the text first and then
 * derives the masked forms, so text that fails to parse yields an error and no partial result.
 */
#include "http/http_request.h"

#include <algorithm>

#include "base/message_format.h"
#include "http/parsed_url.h"

namespace vexa::http {

std::string_view response_type_name(ResponseType type) {
  switch (type) {
    case ResponseType::text: return "text";
    case ResponseType::binary: return "binary";
    case ResponseType::none: return "none";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "";
}

base::Result<ResponseType> response_type_from_name(std::string_view name) {
  // The match is exact, case included. A new enumerator must be added to this list as well as to
  // the switch above, or its name is rejected.
  for (ResponseType type : {ResponseType::text, ResponseType::binary, ResponseType::none})
    if (response_type_name(type) == name) return type;
  return base::fail(base::format_message("%s does not belong to ResponseType values", name));
}

std::string_view compression_type_name(CompressionType type) {
  switch (type) {
    case CompressionType::gzip: return "gzip";
    case CompressionType::deflate: return "deflate";
    case CompressionType::zstd: return "zstd";
    case CompressionType::br: return "br";
  }
  return "";
}

base::Result<CompressionType> compression_type_from_name(std::string_view name) {
  for (CompressionType type :
       {CompressionType::gzip, CompressionType::deflate, CompressionType::zstd, CompressionType::br})
    if (compression_type_name(type) == name) return type;
  return base::fail(base::format_message("%s does not belong to CompressionType values", name));
}

// Both ends of a range count, so 200 to 399 accepts 200 and 399 but not 400. With no codes and no
// ranges nothing matches.
bool ExpectedStatuses::matches(int status) const {
  if (std::find(exact.begin(), exact.end(), status) != exact.end()) return true;
  return std::any_of(ranges.begin(), ranges.end(), [status](const std::pair<int, int>& range) {
    return status >= range.first && status <= range.second;
  });
}

AuthScheme auth_scheme_from_text(std::string_view text) {
  if (text == "digest") return AuthScheme::digest;
  if (text == "ntlm") return AuthScheme::ntlm;
  return AuthScheme::basic;
}

std::string mask_url_credentials(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority_start = scheme_end + 3;
  // The authority ends at the first slash, question mark or hash, so an "@" in the path or query
  // is not taken for the end of credentials. If none is found, npos is cut down to the length of
  // the URL.
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
  const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  // The last "@" is used, so a password that contains one is masked entirely.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // Only the part before the "@" is searched, so the colon of a port does not count as a password.
  const bool has_password = authority.substr(0, at).find(':') != std::string_view::npos;
  std::string masked(url.substr(0, authority_start));
  masked += has_password ? "****:****" : "****";
  masked += url.substr(authority_start + at);
  return masked;
}

std::expected<RequestUrl, net::NetworkError> make_request_url(std::string text, std::string name) {
  auto parsed = parse_url(text);
  if (!parsed) {
    std::string message = "invalid URL: " + parsed.error().message();
    return std::unexpected(net::NetworkError{net::NetworkErrorCode::invalid_url, message, message});
  }
  RequestUrl url;
  url.clean = mask_url_credentials(text);
  // A template's name is a URL too, and its literal parts may carry credentials.
  if (name == text)
    url.name = url.clean;
  else if (name.find('@') != std::string::npos)
    url.name = mask_url_credentials(name);
  else
    url.name = std::move(name);
  // The text is moved only now, since masking and the comparison with the name still had to read
  // it.
  url.text = std::move(text);
  url.parsed = std::move(*parsed);
  return url;
}

}  // namespace vexa::http
