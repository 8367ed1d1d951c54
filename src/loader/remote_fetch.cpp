/*
 * Downloads a module's text with libcurl, blocking the caller until the transfer ends.
 * fetch_remote_module makes up to two attempts, each a fetch_once call with its own handle, body
 * and deadline. During a transfer curl passes the body to write_body piece by piece, and a
 * BodySink carries the bytes back to fetch_once. The body is returned only when the transfer
 * succeeds with status 200.
 */
#include "loader/remote_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/duration.h"
#include "base/message_format.h"

namespace vexa::loader {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// curl's global set-up has to finish before the first handle is made; call_once makes threads that
// arrive together wait for it.
void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one transfer. The body never grows past the limit, and too_large tells fetch_once
// why the transfer was stopped.
struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  // Comparing with the room left avoids a sum that could overflow, and the subtraction cannot wrap
  // because the body never exceeds the limit. With a limit of 10 and 8 bytes held, 2 more fit and
  // 3 are refused.
  if (length > sink.limit - sink.body.size()) {
    sink.too_large = true;
    // Anything but `length` makes curl abort the transfer.
    return 0;
  }
  sink.body.append(data, length);
  return length;
}

// The text sent to the server: the fragment is never part of a request.
std::string request_text(const Url& url) {
  Url without_fragment = url;
  without_fragment.fragment.reset();
  return without_fragment.to_string();
}

base::Result<std::string> fetch_once(base::Logger& logger, const Url& url, const FetchOptions& options) {
  const std::string text = request_text(url);
  logger.debug("Fetching source...", {{"url", text}});
  const auto started = std::chrono::steady_clock::now();

  initialise_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return base::fail(base::format_message("GET %s: cannot create an HTTP client", text));
  CURL* curl = handle.get();

  BodySink sink;
  sink.limit = options.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, text.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Code is fetched over https only, redirects included: a redirect to http or file is refused.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Keeps curl from using signals for its timeouts, which do not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Compressed bodies are decoded; the size limit applies to the decoded bytes.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // Lets curl give up early when the server announces too large a size; write_body still has to
  // count, as the size may be missing or grow on decoding.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_blob extra_ca{};
  if (!options.extra_ca_pem.empty()) {
    // The system's certificate directory stays in use; the blob only adds to it.
    extra_ca.data = const_cast<char*>(options.extra_ca_pem.data());
    extra_ca.len = options.extra_ca_pem.size();
    extra_ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &extra_ca);
  }

  const CURLcode code = curl_easy_perform(curl);
  // Tested before the general error, because a stop by write_body would otherwise be reported as a
  // mere write failure.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return base::fail(base::format_message("GET %s: the response body is larger than the limit of %d bytes", text,
                                           options.max_body_bytes));
  }
  if (code != CURLE_OK) {
    // curl does not fill the buffer for every failure, so the general text for the code stands in
    // when it is empty.
    const std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return base::fail(base::format_message("GET %s: %s", text, reason));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 404) return base::fail(base::format_message("not found: %s", text));
  if (status != 200) return base::fail(base::format_message("wrong status code (%d) for: %s", status, text));

  const auto elapsed = std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - started);
  logger.debug(
      "Fetched!",
      {{"url", text}, {"t", base::format_duration(elapsed)}, {"len", static_cast<std::int64_t>(sink.body.size())}});
  return std::move(sink.body);
}

}  // namespace

base::Result<std::string> fetch_remote_module(base::Logger& logger, const Url& url, const FetchOptions& options) {
  Url marked = url;
  // An existing query is kept: "v=2" becomes "v=2&_vexa=1".
  marked.query = url.query ? *url.query + "&_vexa=1" : std::string("_vexa=1");
  base::Result<std::string> first = fetch_once(logger, marked, options);
  if (first) return first;
  logger.debug("Fetching with the marker failed, retrying without it",
               {{"url", request_text(url)}, {"error", first.error().message()}});
  // The caller sees only this attempt's error, the first one being just logged. Each attempt has
  // its own deadline, so the two together can take twice options.timeout.
  return fetch_once(logger, url, options);
}

}  // namespace vexa::loader
