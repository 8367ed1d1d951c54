/*
 * Turns URL text into a ParsedUrl with curl's URL API, and builds text back from the parts. Both
 * absolute URLs and resolved references end in read_parts(), so they get the same lower-casing,
 * bracket removal and default port. parse_url() looks first in a small cache owned by the calling
 * thread and stores only successful results there; resolve_url() does not use the cache.
 */
#include "http/parsed_url.h"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "net/ip_address.h"

namespace vexa::http {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Changes only the bytes A to Z, whatever the locale: 'A' is 65 and becomes 97, 'a'. Other bytes,
// such as those of UTF-8 text, stay as they are.
std::string lower_ascii(std::string text) {
  for (char& character : text)
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
  return text;
}

// One part of the URL, empty when absent.
std::string part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  // curl allocates the value, so it is copied and then released with curl_free.
  std::string text(value);
  curl_free(value);
  return text;
}

base::Result<ParsedUrl> read_parts(CURLU* handle) {
  ParsedUrl url;
  url.scheme = lower_ascii(part(handle, CURLUPART_SCHEME));
  // Credentials are stored decoded ("%40" becomes "@"), unlike url.text, which keeps curl's form
  // of the URL.
  url.user = part(handle, CURLUPART_USER, CURLU_URLDECODE);
  url.password = part(handle, CURLUPART_PASSWORD, CURLU_URLDECODE);
  std::string host = lower_ascii(part(handle, CURLUPART_HOST));
  // "[::1]" is stored as "::1", so that it can be parsed as an address; authority() puts the
  // brackets back.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return base::fail("No host part in the URL");
  url.host = std::move(host);
  // The flag makes curl supply 443 for an https URL without a port. A scheme without a known
  // default gives an empty string, and the port stays 0.
  const std::string port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port.empty()) url.port = static_cast<std::uint16_t>(std::stoul(port));
  url.path = part(handle, CURLUPART_PATH);
  if (url.path.empty()) url.path = "/";
  url.query = part(handle, CURLUPART_QUERY);
  url.text = part(handle, CURLUPART_URL);
  return url;
}

base::Error url_error(CURLUcode code) { return base::Error(curl_url_strerror(code)); }

}  // namespace

// A colon in the host can only mean IPv6, since the port is stored apart. Host "::1" with port
// 8080 gives "[::1]:8080"; https with port 443 gives the host alone.
std::string ParsedUrl::authority() const {
  const bool is_default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443) || port == 0;
  const bool is_ipv6 = host.find(':') != std::string::npos;
  std::string text = is_ipv6 ? "[" + host + "]" : host;
  if (!is_default_port) text += ":" + std::to_string(port);
  return text;
}

// Rebuilt from the parts, so a fragment is dropped as well: only url.text holds it.
std::string ParsedUrl::text_without_credentials() const {
  std::string text = scheme + "://" + authority() + path;
  if (!query.empty()) text += "?" + query;
  return text;
}

namespace {

// The URLs parsed last on this thread. Parsing is a pure function of the text, and curl's parser
// costs more than a whole request otherwise does in this process, so repeats are not parsed again.
class RecentUrls {
 public:
  // The pointer refers to a cache slot and is good only until remember() overwrites that slot, so
  // callers copy the result at once.
  const ParsedUrl* find(std::string_view text) const {
    for (const Entry& entry : m_entries)
      if (entry.used && entry.text == text) return &entry.url;
    return nullptr;
  }
  void remember(std::string_view text, const ParsedUrl& url) {
    Entry& entry = m_entries[m_next];
    // Slots are reused in a circle, 15 being followed by 0. The oldest insertion is replaced, even
    // if it was found again recently.
    m_next = (m_next + 1) % m_entries.size();
    entry.text.assign(text);
    entry.url = url;
    entry.used = true;
  }

 private:
  struct Entry {
    std::string text;
    ParsedUrl url;
    bool used = false;
  };
  std::array<Entry, 16> m_entries;
  std::size_t m_next = 0;
};

base::Result<ParsedUrl> parse_url_uncached(std::string_view text) {
  UrlHandle handle(curl_url());
  if (!handle) return base::fail("out of memory");
  // curl needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return base::fail(url_error(code));
  return read_parts(handle.get());
}

}  // namespace

base::Result<ParsedUrl> parse_url(std::string_view text) {
  thread_local RecentUrls recent;
  if (const ParsedUrl* known = recent.find(text)) return *known;
  auto parsed = parse_url_uncached(text);
  if (parsed) recent.remember(text, *parsed);
  return parsed;
}

base::Result<ParsedUrl> resolve_url(const ParsedUrl& base, std::string_view reference) {
  UrlHandle handle(curl_url());
  if (!handle) return base::fail("out of memory");
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return base::fail(url_error(code));
  const std::string copy(reference);
  code = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return base::fail(url_error(code));
  return read_parts(handle.get());
}

}  // namespace vexa::http
