/*
 * Runs one blocking HTTP exchange at a time on a libcurl easy handle that outlives the single
 * request. `exchange` resets the handle, sets the options and performs the transfer; meanwhile
 * libcurl calls `take_header` and `take_body`, which fill the response through a shared
 * `ResponseSink`. The handle is kept in the client's state, so later requests can reuse its open
 * connections.
 */
#include "http/blocking_http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "base/message_format.h"
#include "http/header_list.h"
#include "net/option_text.h"

namespace vexa::http {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init must run before the first handle is made; clients on several threads may arrive
// here together, and call_once makes the others wait.
void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ResponseSink {
  BlockingResponse* response = nullptr;
  std::size_t limit = 0;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<ResponseSink*>(user);
  const std::size_t length = size * count;
  std::string& body = sink.response->body;
  // The body stays at or below the limit, so this can't wrap. With a limit of 10, 8 bytes held and
  // 5 arriving, room is 2: two bytes are kept and the flag is set. A body of exactly 10 is not
  // flagged.
  const std::size_t room = sink.limit - body.size();
  if (length > room) {
    body.append(data, room);
    sink.response->body_exceeded_limit = true;
    // Anything but `length` ends the transfer: the rest is not wanted.
    return 0;
  }
  body.append(data, length);
  return length;
}

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<ResponseSink*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  // A new status line (after 100 Continue, for instance) starts the headers again.
  if (line.starts_with("HTTP/")) {
    sink.response->headers.clear();
    return length;
  }
  const std::size_t colon = line.find(':');
  // The blank line that ends the headers has no colon; returning its length lets the transfer go
  // on.
  if (colon == std::string_view::npos) return length;
  sink.response->headers.emplace_back(std::string(net::trim_blanks(line.substr(0, colon))),
                                      std::string(net::trim_blanks(line.substr(colon + 1))));
  return length;
}

// The URL as errors show it: the query may hold credentials.
std::string url_for_messages(std::string_view url) {
  const std::size_t end = url.find_first_of("?#");
  return std::string(url.substr(0, end));
}

void set_blob(CURL* curl, CURLoption option, const std::string& pem, curl_blob& blob) {
  if (pem.empty()) return;
  blob.data = const_cast<char*>(pem.data());
  blob.len = pem.size();
  // libcurl takes its own copy, so the PEM text need not outlive the call.
  blob.flags = CURL_BLOB_COPY;
  curl_easy_setopt(curl, option, &blob);
}

}  // namespace

std::string BlockingResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return {};
}

struct BlockingHttpClient::State {
  std::unique_ptr<CURL, CurlDeleter> handle;
};

// Defined here, where `State` is complete, because the unique_ptr must be able to destroy it.
BlockingHttpClient::BlockingHttpClient() : m_state(std::make_unique<State>()) {}
BlockingHttpClient::~BlockingHttpClient() = default;

base::Result<BlockingResponse> BlockingHttpClient::exchange(const BlockingRequest& request) {
  const std::string shown_url = url_for_messages(request.url);
  initialise_curl_once();
  if (!m_state->handle) m_state->handle.reset(curl_easy_init());
  CURL* curl = m_state->handle.get();
  if (curl == nullptr) {
    return base::fail(base::format_message("%s %s: cannot create an HTTP client", request.method, shown_url));
  }
  // Options of an earlier request must not leak into this one; the connection cache survives the reset.
  curl_easy_reset(curl);

  BlockingResponse response;
  ResponseSink sink{&response, request.max_body_bytes};
  std::unique_ptr<curl_slist, HeaderListDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    // libcurl reads "Name;" as a header with an empty value, while "Name:" would drop the header.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // Append returns null on failure and leaves the old list alone, so the owner lets go only
    // after success. From the second header on it returns the same head, which a plain reset would
    // free.
    curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
    if (appended == nullptr) {
      return base::fail(base::format_message("%s %s: out of memory for headers", request.method, shown_url));
    }
    header_list.release();
    header_list.reset(appended);
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes just the word sent; without NOBODY, libcurl would wait for a body after
  // a HEAD.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // An explicit size lets the body hold zero bytes. The data is not copied, so `request` must
    // stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Keeps libcurl from using signals for time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &take_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // The system's certificate directory stays in use; the blob only adds to it.
  curl_blob extra_ca{};
  curl_blob certificate{};
  curl_blob key{};
  set_blob(curl, CURLOPT_CAINFO_BLOB, request.extra_ca_pem, extra_ca);
  set_blob(curl, CURLOPT_SSLCERT_BLOB, request.client_certificate_pem, certificate);
  set_blob(curl, CURLOPT_SSLKEY_BLOB, request.client_key_pem, key);
  if (!request.client_certificate_pem.empty()) curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
  if (!request.client_key_pem.empty()) curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");

  const CURLcode code = curl_easy_perform(curl);
  // The handle keeps pointers to the header list; detach them before the list goes.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // A write error caused by `take_body` reaching the limit counts as success, with the shortened
  // body and its flag.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && response.body_exceeded_limit)) {
    const std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return base::fail(base::format_message("%s %s: %s", request.method, shown_url, reason));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vexa::http
