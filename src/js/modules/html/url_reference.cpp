/*
 * Resolves a link against a base URL with libcurl's URL API. The base is set on a handle first and
 * the reference on the same handle after it, so libcurl does the resolving, and part then copies
 * the components out one by one.
 */
#include "js/modules/html/url_reference.h"

#include <curl/curl.h>

#include <memory>

namespace vexa::js::modules::html {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A component the URL lacks comes back as an empty string. libcurl allocates the text, so it is
// copied and then released with curl_free.
std::string part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

std::optional<UrlParts> resolve_reference(std::string_view base, std::string_view reference) {
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  // Lets URLs parse whose scheme libcurl cannot transfer.
  constexpr unsigned k_flags = CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(), k_flags) != CURLUE_OK) return std::nullopt;
  if (!reference.empty() &&
      curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), k_flags) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.href = part(handle.get(), CURLUPART_URL);
  parts.scheme = part(handle.get(), CURLUPART_SCHEME);
  parts.username = part(handle.get(), CURLUPART_USER);
  parts.password = part(handle.get(), CURLUPART_PASSWORD);
  parts.host = part(handle.get(), CURLUPART_HOST);
  parts.port = part(handle.get(), CURLUPART_PORT);
  parts.path = part(handle.get(), CURLUPART_PATH);
  parts.query = part(handle.get(), CURLUPART_QUERY);
  parts.fragment = part(handle.get(), CURLUPART_FRAGMENT);
  if (parts.href.empty()) return std::nullopt;
  return parts;
}

}  // namespace vexa::js::modules::html
