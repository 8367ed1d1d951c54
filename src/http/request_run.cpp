/*
 * Runs one script request to its end on a curl multi loop, as a chain of hops: the first request,
 * an optional digest retry, and any redirects. Control goes from begin to start_hop, which picks a
 * proxy and resolves the address, then send_hop and configure hand a curl handle to the loop. Curl
 * calls the static callbacks while the transfer runs, and on_transfer_done either starts another
 * hop or finishes. Members such as m_url, m_method, m_headers and m_send_body carry over between
 * hops, while start_hop resets what belongs to one response. The finish functions that end a run
 * go through complete, which delivers the result once.
 */
#include "http/request_run.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "base/message_format.h"
#include "http/body_compression.h"
#include "http/cookie_jar.h"
#include "http/digest_auth.h"
#include "http/error_classification.h"
#include "http/proxy_selection.h"
#include "http/rate_limiter.h"
#include "http/request_record.h"

namespace vexa::http::detail {

namespace asio = boost::asio;

namespace {

// Nanoseconds since the epoch, the unit of the HopTrace times. It is the wall clock; the deadline
// uses steady_clock instead, so the two must not be compared.
std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Other 3xx codes, such as 300 and 304, are returned to the caller as ordinary responses.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// finish_success leaves the body unset for these statuses, whatever the response type.
bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::string bracketed(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace

// The entry in state.active keeps the run alive: timers and posted work hold weak pointers, and
// curl holds a raw one. It has to be in place before begin, which can already finish the run and
// erase the entry.
void start_request_run(TransportState& state, HttpRequest request, HttpTransport::Completion completion) {
  auto run = std::make_shared<RequestRun>(state, std::move(request), std::move(completion));
  state.active.emplace(run.get(), run);
  run->begin();
}

// Installs only the functions. The data pointers that lead back to a run are set by configure for
// each hop, because a handle serves different runs over time.
void RequestRun::set_callbacks(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &RequestRun::on_body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &RequestRun::on_header);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &RequestRun::on_prerequest);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &RequestRun::on_read);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &RequestRun::on_seek);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &RequestRun::on_tls_context);
}

// Undoes the options that only some hops set, so the next user of the handle does not inherit
// them. CURLOPT_DEBUGDATA points at this run, and leftover credentials would be offered for
// someone else's request. Both must be cleared before give_back, after which another run may take
// the handle.
void RequestRun::return_easy(CURL* easy) {
  if (m_watching_http2) {
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, nullptr);
    m_watching_http2 = false;
  }
  if (m_easy_has_credentials) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
    m_easy_has_credentials = false;
  }
  m_state.give_back(easy);
}

// Abandons a transfer that is still running. The handle leaves the loop first, since curl may read
// the header list, the connect list and the URL handle for as long as the transfer is active. Does
// nothing when no transfer is under way, for example during a name lookup or a rate limit wait.
void RequestRun::release_easy() {
  if (m_easy == nullptr) return;
  m_state.loop->remove(m_easy);
  return_easy(m_easy);
  m_easy = nullptr;
  m_header_list.reset();
  m_connect_to.reset();
  m_url_handle.reset();
}

// Prepares what stays the same for the whole run, then starts the first hop at once or when the
// rate limiter allows it. The deadline is fixed here, so rate limit waits, lookups, retries and
// redirects all spend the same timeout.
void RequestRun::begin() {
  m_deadline = std::chrono::steady_clock::now() + m_request.timeout;
  if (m_request.url.parsed.host.empty()) {
    // A request URL not made by make_request_url.
    auto parsed = parse_url(m_request.url.text);
    if (!parsed) {
      const std::string message = "invalid URL: " + parsed.error().message();
      return finish_failure(net::NetworkError{net::NetworkErrorCode::invalid_url, message, message});
    }
    m_request.url.parsed = std::move(*parsed);
  }
  // m_original_url stays at the first URL so that follow_redirect can tell when a redirect leaves
  // its host; m_url moves on with each redirect.
  m_original_url = m_request.url.parsed;
  m_url = m_request.url.parsed;
  m_method = m_request.method;
  m_headers = m_request.headers;
  m_response.url = m_request.url.text;
  m_response.response_type = m_request.response_type;

  if (m_request.body && !m_request.compressions.empty()) {
    // m_request.body keeps the plain body for the request record; only m_send_body holds the
    // compressed bytes that go out.
    auto compressed = compress_body(*m_request.body, m_request.compressions);
    if (!compressed) {
      const std::string& message = compressed.error().message();
      // Ends in an error result even when throw_on_failure is off, unlike finish_failure.
      return finish_thrown(net::NetworkError{net::NetworkErrorCode::general, message, message});
    }
    m_send_body = std::move(*compressed);
    const std::string encoding = content_encoding_of(m_request.compressions);
    const auto user_encoding = m_headers.find("Content-Encoding");
    // An empty Content-Encoding counts as unset and is replaced.
    if (!user_encoding || user_encoding->empty()) {
      m_headers.set("Content-Encoding", encoding);
    } else if (*user_encoding != encoding) {
      warn(base::format_message(
          "There's a mismatch between the desired `compression` the manually set `Content-Encoding` header in the %s "
          "request for '%s', the custom header has precedence and won't be overwritten. This may result in invalid "
          "data being sent to the server.",
          m_method, m_request.url.clean));
    }
  } else {
    m_send_body = m_request.body;
  }
  if (const auto length = m_headers.find("Content-Length")) {
    // The comparison is with the bytes really sent, after compression: a 1000 byte body that
    // compresses to 300 bytes with "Content-Length: 1000" gives the warning.
    const std::size_t real = m_send_body ? m_send_body->size() : 0;
    std::size_t given = 0;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), given);
    // The whole value must be a number. "12abc" parses as 12 but stops before the end, so it
    // counts as a mismatch too.
    if (error != std::errc() || end != length->data() + length->size() || given != real) {
      warn(
          base::format_message("The specified Content-Length header %q in the %s request for %s doesn't match the "
                               "actual request body length of %d, so it will be ignored!",
                               std::string(*length), m_method, m_request.url.clean, real));
    }
    // Removed even when it matches, since curl writes the length itself from the size that
    // configure gives it. A copy left here would also go out with a redirected GET that has no
    // body.
    m_headers.remove("Content-Length");
  }
  // A name tag set by the script wins. Otherwise the URL's name becomes the tag only if that
  // system tag is enabled and the name differs from the clean URL.
  if (!m_request.tags_and_meta.tags.get("name") && m_state.options.system_tags.has(metrics::SystemTag::name) &&
      !m_request.url.name.empty() && m_request.url.name != m_request.url.clean) {
    m_request.tags_and_meta.set_tag("name", m_request.url.name);
  }

  if (m_state.options.http_debug != net::HttpDebugMode::off && m_state.options.logger != nullptr) {
    m_debug_dump = std::make_unique<HttpDebugDump>(m_state.options.http_debug, *m_state.options.logger, m_request.vu_id,
                                                   m_request.iteration, m_request.tags_and_meta);
  }

  asio::io_context& io = m_state.io;
  // The callback holds a weak pointer, so it neither prolongs the run nor touches one that is
  // gone. Posting makes cancel run from the io_context instead of inside the call that ended the
  // context. complete removes the registration.
  m_context_callback = m_request.context.on_done([weak = weak_from_this(), &io] {
    asio::post(io, [weak] {
      if (auto run = weak.lock())
        run->cancel(net::NetworkError{net::NetworkErrorCode::general, "context canceled", "context canceled"});
    });
  });
  if (m_finished) return;

  if (m_state.options.rate_limiter) {
    const auto available = m_state.options.rate_limiter->reserve();
    // The reservation is a point in time. One that has already passed needs no timer, and the
    // first hop starts directly. Only this first hop takes a reservation; redirects and the digest
    // retry do not.
    if (available > std::chrono::steady_clock::now()) {
      m_rate_timer = std::make_unique<asio::steady_timer>(io, available);
      m_rate_timer->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        // The run may have been cancelled while it waited, so the timer's answer counts only if
        // the run still exists, is unfinished and the wait ended normally.
        if (auto run = weak.lock(); run && !error && !run->m_finished) run->start_hop();
      });
      return;
    }
  }
  start_hop();
}

// Ends the run from outside, for example when its context is done. The transfer is stopped before
// the result is built, so no curl callback can write into the response while it is moved away. No
// samples are emitted for the interrupted hop.
void RequestRun::cancel(const net::NetworkError& error) {
  if (m_finished) return;
  release_easy();
  finish_failure(error);
}

// Begins one request and response exchange for the current m_url, m_method, m_headers and
// m_send_body. Everything the curl callbacks fill in is cleared first, or the headers, body or
// timings of a redirect answer would mix with those of the next response.
void RequestRun::start_hop() {
  ++m_hops;
  m_trace = HopTrace{};
  m_trace.get_connection = wall_now();
  m_received.clear();
  m_response_headers.clear();
  // Room for a typical response's headers at once rather than growing field by field.
  m_response_headers.reserve(12);
  m_status_line.clear();
  m_remote_ip.clear();
  m_remote_port = 0;
  m_tls.reset();
  m_body_sent_at = 0;
  // The body is read from the start again on each hop, which a 307 or 308 redirect and the digest
  // retry rely on.
  m_body_offset = 0;
  m_content_encoding.clear();
  m_decoder.reset();
  m_decoder_fed = false;
  m_decode_error.reset();
  m_goaway_code.reset();
  m_http2_connection = nullptr;
  // Redirect targets pass through here too, so a Location with another scheme ends the run with
  // this error.
  if (m_url.scheme != "http" && m_url.scheme != "https") {
    const std::string message = base::format_message("unsupported protocol scheme %q", m_url.scheme);
    return hop_failed_before_sending(net::NetworkError{net::NetworkErrorCode::general, message, message});
  }
  // Earlier hops may have used up the time. Checking here avoids a lookup and a connection for a
  // request that can no longer finish.
  if (std::chrono::steady_clock::now() >= m_deadline) {
    return hop_failed_before_sending(
        net::NetworkError{net::NetworkErrorCode::request_timeout, "request timeout", "request timeout"});
  }
  // The choice depends on the URL, so each hop makes it again: a redirect may need another proxy,
  // or none.
  m_proxy.reset();
  if (m_state.options.proxies) {
    auto proxy = m_state.options.proxies->proxy_for(m_url);
    if (!proxy) {
      const std::string& message = proxy.error().message();
      return hop_failed_before_sending(net::NetworkError{net::NetworkErrorCode::general, message, message});
    }
    m_proxy = std::move(*proxy);
    if (m_proxy) {
      // With a proxy, only the proxy's address is resolved here, so the target's host has to be
      // checked by name before the proxy is asked for it.
      if (auto refused = m_state.options.dialer->check_proxied_target(m_url.host))
        return hop_failed_before_sending(*refused);
    }
  }
  // Through a proxy the address rules apply to the proxy's address too; the proxy resolves the target.
  const std::string& dial_host = m_proxy ? m_proxy->host : m_url.host;
  const std::uint16_t dial_port = m_proxy ? m_proxy->port : m_url.port;
  const std::shared_ptr<const net::Dialer>& dialer = m_state.options.dialer;
  // When the dialer can answer without blocking, the hop goes on directly and saves two trips
  // through the executors.
  if (!dialer->may_block(dial_host, dial_port)) return send_hop(dialer->resolve(dial_host, dial_port));
  // A name lookup may take long: it runs off the worker thread and the answer comes back to it.
  asio::post(m_state.loop->blocking_pool(),
             [dialer, host = dial_host, port = dial_port, weak = weak_from_this(), &io = m_state.io] {
               // This part runs on the blocking pool and uses only its own copies of the dialer,
               // host and port. The run's members belong to the worker thread, so the weak pointer
               // is locked only after posting back.
               auto target = dialer->resolve(host, port);
               asio::post(io, [weak, target = std::move(target)]() mutable {
                 if (auto run = weak.lock(); run && !run->m_finished) run->send_hop(std::move(target));
               });
             });
}

// Builds the header fields for the current hop. All cookies end up in one Cookie field, in the
// order script header, request cookies, jar. With a script header "a=1", a request cookie b=2
// marked replace, and a jar holding b=3 and c=4, the result is "a=1; b=2; c=4". Without the
// replace mark, b=3 would be sent as well.
HeaderList RequestRun::hop_headers() const {
  HeaderList headers;
  std::vector<std::string> cookie_parts;
  for (const HeaderField& field : m_headers.fields()) {
    if (equals_ignoring_case(field.name, "Cookie")) {
      // The flag is cleared by follow_redirect. From then on the script's own Cookie header is
      // dropped here, although it is still in m_headers.
      if (m_keep_script_cookie_header) cookie_parts.push_back(field.value);
      continue;
    }
    headers.add(field.name, field.value);
  }
  // Request cookies are sent only when there is a jar; without one the script's Cookie header is
  // the only source.
  if (m_request.cookie_jar) {
    for (const RequestCookie& cookie : m_request.cookies) cookie_parts.push_back(cookie.name + "=" + cookie.value);
    for (const auto& [name, value] : m_request.cookie_jar->cookies_for_url(m_url)) {
      const bool replaced =
          std::any_of(m_request.cookies.begin(), m_request.cookies.end(),
                      [&](const RequestCookie& cookie) { return cookie.replace && cookie.name == name; });
      if (!replaced) cookie_parts.push_back(name + "=" + value);
    }
  }
  if (!cookie_parts.empty()) {
    std::string joined;
    for (const std::string& part : cookie_parts) joined += (joined.empty() ? "" : "; ") + part;
    headers.add("Cookie", joined);
  }
  // The digest answer replaces an Authorization header set by the script.
  if (m_authorization) headers.set("Authorization", *m_authorization);
  return headers;
}

// Keeps the first hop that gets as far as configure; later hops do not change the record. The body
// is the one the script gave, before compression, while the headers are those of the hop,
// including Content-Encoding.
void RequestRun::record_request(const HeaderList& headers) {
  if (m_request_recorded) return;
  m_request_recorded = true;
  RequestRecord& record = m_response.request;
  record.method = m_method;
  record.url = m_request.url.text;
  record.headers = headers;
  record.body = m_request.body.value_or("");
}

// Continues a hop once its address is known. A failed lookup arrives here as an error and ends the
// run with samples, like other failures before sending.
void RequestRun::send_hop(std::expected<net::DialTarget, net::NetworkError> target) {
  if (!target) return hop_failed_before_sending(target.error());
  CURL* easy = m_state.take_easy();
  if (easy == nullptr) {
    return hop_failed_before_sending(
        net::NetworkError{net::NetworkErrorCode::general, "out of memory", "curl_easy_init failed"});
  }
  m_easy = easy;
  configure(easy, *target);
  // Curl reports its times relative to the start of the transfer, and on_transfer_done adds them
  // to this moment. It is therefore taken after configure and right before the handle joins the
  // loop.
  m_added_at = wall_now();
  m_state.loop->add(easy, this);
}

// Sets the handle up for one hop. Handles are reused, so an option that depends on the request has
// to be set or cleared in each branch; one set only in some cases must be undone in return_easy.
// The strings and lists stay in members because curl may read them until the transfer ends.
void RequestRun::configure(CURL* easy, const net::DialTarget& target) {
  const TransportOptions& options = m_state.options;
  curl_easy_setopt(easy, CURLOPT_SHARE, m_state.share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_error_buffer);
  m_error_buffer[0] = '\0';
  // With basic authentication curl takes the user and password from the URL and sends them itself.
  // For the other schemes they are left out of the URL, since curl would otherwise act on them
  // before the digest or NTLM exchange.
  const bool separate_credentials = m_request.auth != AuthScheme::basic;
  const std::string url = separate_credentials ? m_url.text_without_credentials() : m_url.text;
  m_url_handle = m_state.url_handles.handle_of(url);
  curl_easy_setopt(easy, CURLOPT_CURLU, m_url_handle.get());
  if (!m_url_handle) curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The address rules already chose the address: curl connects there and never resolves.
  std::string line;
  if (m_proxy) {
    // The connection goes to the proxy at the address the rules chose for it.
    add_line(line,
             bracketed(m_proxy->host) + ":" + std::to_string(m_proxy->port) + ":" + bracketed(target.ip.to_string()));
    m_connect_to = m_state.connect_to_lists.list_of(line);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, m_connect_to.get());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY, m_proxy->text.c_str());
  } else {
    std::string connect_to = net::join_host_port(m_url.host, m_url.port);
    connect_to.push_back(':');
    connect_to.append(net::join_host_port(target.ip.to_string(), target.port));
    add_line(line, connect_to);
    m_connect_to = m_state.connect_to_lists.list_of(line);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, m_connect_to.get());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, nullptr);
    // Curl would otherwise pick a proxy from the environment on its own.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }

  const bool has_body = m_send_body.has_value();
  // POST, PUT and PATCH count as uploads even without a body and then announce a length of 0.
  // Other methods upload only when there is a body, and HEAD never does.
  const bool uploads =
      m_method != "HEAD" && (has_body || m_method == "POST" || m_method == "PUT" || m_method == "PATCH");
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  if (m_method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (uploads) {
    // Curl's POST mode serves every upload, with the bytes coming from on_read. For PUT and the
    // rest, CUSTOMREQUEST changes only the method word in the request line.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(has_body ? m_send_body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
    if (m_method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m_method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (m_method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m_method.c_str());
  }

  const HeaderList headers = hop_headers();
  record_request(headers);
  std::string lines;
  for (const HeaderField& field : headers.fields()) {
    line.assign(field.name);
    // Curl reads "Name:" as an order to leave the header out. A header that is meant to be sent
    // with an empty value has to be written as "Name;".
    line.append(field.value.empty() ? ";" : ": ");
    line.append(field.value);
    add_line(lines, line);
  }
  // Curl adds these on its own; the request carries only what the script set. The last two it
  // adds only to an upload.
  for (std::string_view name : {"Accept", "Accept-Encoding", "Expect", "Content-Type"}) {
    if (!uploads && (name == "Expect" || name == "Content-Type")) continue;
    if (!headers.contains(name)) {
      line.assign(name);
      // The bare "Name:" form switches off curl's own header of that name.
      line.push_back(':');
      add_line(lines, line);
    }
  }
  m_header_list = m_state.header_lists.list_of(lines);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_header_list.get());
  if (m_debug_dump) m_debug_dump->log_request(easy, m_method, m_url, headers, m_send_body);

  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
  // Curl takes 0 as no timeout at all. With less than a millisecond left the division gives 0, so
  // at least 1 is passed.
  const long timeout_ms = std::max<long>(1, static_cast<long>(remaining.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
  const auto connect_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(options.dialer->settings().connect_timeout);
  // The connect limit never exceeds the time left for the whole request.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(timeout_ms, static_cast<long>(connect_ms.count())));

  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  if (m_url.is_https()) {
    // Filled before the transfer starts, because on_tls_context reads it when curl creates a TLS
    // context.
    m_tls_setup = TlsContextSetup{&m_state.client_certificates, options.key_log.get(), m_url.host};
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  }
  // Curl carries out the NTLM rounds itself within one transfer. The flag makes return_easy remove
  // the credentials again.
  if (m_request.auth == AuthScheme::ntlm && m_url.has_credentials()) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_NTLM);
    curl_easy_setopt(easy, CURLOPT_USERNAME, m_url.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, m_url.password.c_str());
    m_easy_has_credentials = true;
  }
}

// Receives body bytes and must return the full length to go on; any other count makes curl abort
// the transfer. With response type none the bytes are accepted and dropped.
std::size_t RequestRun::on_body(char* data, std::size_t size, std::size_t count, void* run_data) {
  auto* run = static_cast<RequestRun*>(run_data);
  const std::size_t length = size * count;
  if (run->m_request.response_type == ResponseType::none) return length;
  // The decoder is made at the first body bytes, when all Content-Encoding lines have been joined.
  // If none comes back for the encoding, the body is kept as it arrived.
  if (!run->m_decoder_fed && !run->m_content_encoding.empty()) {
    run->m_decoder = ResponseDecoder::for_content_encoding(run->m_content_encoding);
    run->m_content_encoding.clear();
  }
  if (!run->m_decoder) {
    run->m_received.append(data, length);
    return length;
  }
  run->m_decoder_fed = true;
  if (auto decoded = run->m_decoder->write(std::string_view(data, length), run->m_received); !decoded) {
    // The reason is kept here because curl will only report a write error; on_transfer_done puts
    // this message in its place.
    run->m_decode_error = decoded.error().message();
    return 0;
  }
  return length;
}

// Called once for each header line, the status line and the blank closing line included. Lines
// without a name before a colon are accepted and skipped, since a short return value would abort
// the transfer.
std::size_t RequestRun::on_header(char* data, std::size_t size, std::size_t count, void* run_data) {
  auto* run = static_cast<RequestRun*>(run_data);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim 1xx or an authentication round): its headers only.
    run->m_status_line = std::string(line);
    run->m_response_headers.clear();
    run->m_content_encoding.clear();
    run->m_decoder.reset();
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::string name = canonical_header_name(line.substr(0, colon));
  // For HEAD the length describes a body that will not come, so nothing is reserved.
  if (name == "Content-Length" && run->m_request.response_type != ResponseType::none && run->m_method != "HEAD") {
    // One allocation for the whole body instead of growing it (and copying it) piece by piece. A
    // length beyond the cap is not trusted for an allocation before its bytes arrive.
    constexpr std::size_t k_largest_reservation = 16 * 1024 * 1024;
    std::size_t announced = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
    // The cap is 16777216 bytes. A longer or unreadable length is no error here; the string then
    // grows as the bytes come in.
    if (error == std::errc() && announced <= k_largest_reservation) run->m_received.reserve(announced);
  }
  if (name == "Content-Encoding") {
    // Several header lines are one list, applied in order.
    if (!run->m_content_encoding.empty()) run->m_content_encoding.append(", ");
    run->m_content_encoding.append(value);
  }
  run->m_response_headers.add(std::move(name), std::string(value));
  return length;
}

// Hands out the body in pieces from m_body_offset; returning 0 ends it. With 100000 bytes and a
// 65536 byte buffer, the first call gives 65536 and the second 34464. The second reaches the end
// and notes the time, which on_transfer_done uses as the end of sending.
std::size_t RequestRun::on_read(char* buffer, std::size_t size, std::size_t count, void* run_data) {
  auto* run = static_cast<RequestRun*>(run_data);
  if (!run->m_send_body) return 0;
  const std::string& body = *run->m_send_body;
  const std::size_t length = std::min(size * count, body.size() - run->m_body_offset);
  std::memcpy(buffer, body.data() + run->m_body_offset, length);
  run->m_body_offset += length;
  if (run->m_body_offset == body.size()) run->m_body_sent_at = wall_now();
  return length;
}

// Curl calls this to send the body again, for example after an authentication round or when a
// reused connection turns out to be dead. Only absolute positions from 0 up to the body size are
// accepted, which keeps the subtraction in on_read from wrapping.
int RequestRun::on_seek(void* run_data, curl_off_t offset, int origin) {
  auto* run = static_cast<RequestRun*>(run_data);
  if (origin != SEEK_SET || offset < 0 || !run->m_send_body ||
      static_cast<std::size_t>(offset) > run->m_send_body->size())
    return CURL_SEEKFUNC_CANTSEEK;
  run->m_body_offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Curl calls this when the connection is ready, TLS included, and before the request goes out.
// That makes it the place to note the connection time and to read TLS details while the session is
// at hand.
int RequestRun::on_prerequest(void* run_data, char* remote_ip, char*, int remote_port, int) {
  auto* run = static_cast<RequestRun*>(run_data);
  run->m_trace.got_connection = wall_now();
  run->m_remote_ip = remote_ip != nullptr ? remote_ip : "";
  run->m_remote_port = remote_port;
  if (run->m_url.is_https() && run->m_easy != nullptr) {
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(run->m_easy, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session != nullptr &&
        session->backend == CURLSSLBACKEND_OPENSSL && session->internals != nullptr) {
      const auto* connection = static_cast<const SSL*>(session->internals);
      run->m_tls = read_tls_details(connection);
      const unsigned char* protocol = nullptr;
      unsigned int length = 0;
      SSL_get0_alpn_selected(connection, &protocol, &length);
      // The ALPN name has no terminating zero, so it is compared by length and by character.
      if (length == 2 && protocol[0] == 'h' && protocol[1] == '2') run->watch_http2(run->m_easy, connection);
    }
  }
  return CURL_PREREQFUNC_OK;
}

// Turns on curl's verbose reports for this transfer, because on_debug learns of an HTTP/2 GOAWAY
// code from their text. The SSL pointer identifies the connection among all runs that share it.
void RequestRun::watch_http2(CURL* easy, const void* connection) {
  m_http2_connection = connection;
  if (!m_state.goaway_codes.empty()) {
    // A connection made for this hop may sit where one that went away was.
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    if (connects > 0) m_state.forget_goaway(connection);
  }
  // Curl reads these switches whenever it reports, so they apply from here on.
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &RequestRun::on_debug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  m_watching_http2 = true;
}

// Looks for GOAWAY reports among curl's informational lines. From "received GOAWAY, error=11,
// last_stream=5" it takes 11, as the number ends at the comma.
int RequestRun::on_debug(CURL* easy, curl_infotype type, char* data, std::size_t size, void* run_data) {
  auto* run = static_cast<RequestRun*>(run_data);
  // A handle has a single debug callback, and watch_http2 has taken it, so the debug dump gets its
  // data passed on from here.
  if (run->m_debug_dump) HttpDebugDump::on_curl_debug(easy, type, data, size, run->m_debug_dump.get());
  if (type != CURLINFO_TEXT) return 0;
  // Curl's report of the frame; this curl spells it "recveived".
  std::string_view text(data, size);
  const std::size_t at = text.find("GOAWAY, error=");
  if (at == std::string_view::npos || !(text.starts_with("received") || text.starts_with("recveived"))) return 0;
  text.remove_prefix(at + std::string_view("GOAWAY, error=").size());
  long code = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), code).ec != std::errc()) return 0;
  // The first code other than 0 stays: 0 followed by 11 gives 11, and 11 followed by 0 remains 11.
  if (!run->m_goaway_code || *run->m_goaway_code == 0) run->m_goaway_code = code;
  // Several runs may share the connection, but the report reaches only one of them. The shared
  // record lets the others find the code when their transfers fail.
  if (run->m_http2_connection != nullptr) run->m_state.remember_goaway(run->m_http2_connection, code);
  return 0;
}

CURLcode RequestRun::on_tls_context(CURL*, void* context, void* run_data) {
  auto* run = static_cast<RequestRun*>(run_data);
  configure_tls_context(static_cast<SSL_CTX*>(context), run->m_tls_setup);
  return CURLE_OK;
}

// Sends the metrics of one hop, so a request with two redirects emits three sets. Nothing is sent
// without a sample sink and metrics, or once the context is done.
void RequestRun::emit_samples(const HopOutcome& outcome, const ResponseTimings& timings) {
  const TransportOptions& options = m_state.options;
  if (options.samples == nullptr || options.builtin_metrics == nullptr || m_request.context.is_done()) return;
  const auto end = std::chrono::system_clock::now();
  auto samples =
      make_hop_samples(*options.builtin_metrics, options.system_tags, m_request.tags_and_meta, outcome, timings, end);
  metrics::push_if_not_done(m_request.context, *options.samples, std::move(samples));
}

// Ends the run for a hop that never reached curl. It still emits samples, with the error and with
// status 0 for the expected status check, so such failures show up in the metrics.
void RequestRun::hop_failed_before_sending(const net::NetworkError& error) {
  HopOutcome outcome;
  outcome.url = mask_url_credentials(m_url.text);
  outcome.method = m_method;
  outcome.error = error;
  if (m_request.expected_statuses) outcome.expected = m_request.expected_statuses->matches(0);
  const ResponseTimings timings = measure_hop(m_trace, wall_now());
  m_response.timings = timings;
  emit_samples(outcome, timings);
  finish_failure(error);
}

// Called when curl is done with the hop, whether it worked or not. The order matters: all details
// are read from the handle before it is given back, samples go out before the outcome is decided,
// and cookies are stored before a following hop builds its headers.
void RequestRun::on_transfer_done(CURL* easy, CURLcode result) {
  const std::int64_t now = wall_now();
  long connects = 0;
  curl_off_t connect_us = 0;
  curl_off_t tls_us = 0;
  curl_off_t lookup_us = 0;
  curl_off_t pretransfer_us = 0;
  curl_off_t first_byte_us = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup_us);
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_us);
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_us);
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
  curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us);
  // Curl counts in microseconds and the trace in nanoseconds: 2500 becomes m_added_at + 2500000.
  const auto at = [&](curl_off_t microseconds) { return m_added_at + static_cast<std::int64_t>(microseconds) * 1000; };
  const bool connected = m_trace.got_connection != 0 || connect_us > 0;
  // No new connection was made, yet there was one. Without the second condition, a failed attempt
  // to connect would pass for reuse.
  m_trace.connection_reused = connects == 0 && connected;
  // Used when on_prerequest left no time; the pretransfer time marks about the same point.
  if (m_trace.got_connection == 0 && pretransfer_us > 0) m_trace.got_connection = at(pretransfer_us);
  if (m_trace.connection_reused) {
    // A kept-alive connection costs no connecting or handshake.
    m_trace.connect_start = m_trace.connect_done = m_trace.got_connection;
    if (m_url.is_https()) m_trace.tls_handshake_start = m_trace.tls_handshake_done = m_trace.got_connection;
  } else if (connect_us > 0) {
    // Connecting starts where curl's name lookup ends, and the handshake starts where connecting
    // ends.
    m_trace.connect_start = at(lookup_us);
    m_trace.connect_done = at(connect_us);
    if (tls_us > 0) {
      m_trace.tls_handshake_start = m_trace.connect_done;
      m_trace.tls_handshake_done = at(tls_us);
    }
  }
  // Without a body m_body_sent_at is 0, so the request counts as written when the connection was
  // ready.
  if (m_trace.got_connection != 0) m_trace.wrote_request = std::max(m_trace.got_connection, m_body_sent_at);
  if (first_byte_us > 0) m_trace.first_response_byte = at(first_byte_us);

  long status = 0;
  long http_version = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &http_version);
  std::optional<net::NetworkError> error;
  if (result != CURLE_OK) {
    TransferFailure failure;
    failure.code = result;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &failure.os_errno);
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &failure.certificate_verify_result);
    // The error buffer has the more specific text but may be empty; curl's general text for the
    // code then stands in.
    failure.text = m_error_buffer[0] != '\0' ? std::string(m_error_buffer) : std::string(curl_easy_strerror(result));
    failure.connected = connected;
    failure.request_sent = m_trace.wrote_request != 0;
    failure.http2_goaway_code = m_goaway_code;
    // The GOAWAY may have been reported to another run on the same connection.
    if (!failure.http2_goaway_code && m_http2_connection != nullptr)
      failure.http2_goaway_code = m_state.goaway_code_of(m_http2_connection);
    error = classify_transfer_failure(failure);
  }
  // A decoding error replaces curl's write error, which it caused. The check for an unfinished
  // compressed stream runs only when nothing else failed, so a broken connection is not reported
  // as a decompression problem.
  if (m_decode_error || (!error && m_decoder && m_decoder_fed && !m_decoder->finish())) {
    const std::string reason = m_decode_error.value_or("unexpected EOF");
    const std::string message = base::format_message("error decompressing response body (%s)", reason);
    error = net::NetworkError{net::NetworkErrorCode::decompression, message, message};
  }
  if (m_debug_dump) m_debug_dump->log_response(m_status_line, m_response_headers);
  // Cleared so that a later cancel does not release this handle a second time.
  m_easy = nullptr;
  return_easy(easy);
  m_header_list.reset();
  m_connect_to.reset();
  m_url_handle.reset();

  HopOutcome outcome;
  outcome.url = mask_url_credentials(m_url.text);
  outcome.method = m_method;
  outcome.error = error;
  outcome.status = static_cast<int>(status);
  outcome.proto = http_version == CURL_HTTP_VERSION_2_0   ? "HTTP/2.0"
                  : http_version == CURL_HTTP_VERSION_1_0 ? "HTTP/1.0"
                                                          : "HTTP/1.1";
  m_status = status;
  m_proto = outcome.proto;
  if (m_tls) {
    outcome.tls_version = m_tls->version;
    outcome.ocsp_status = m_tls->ocsp.status;
  }
  outcome.remote_ip = m_remote_ip;
  // A failed hop is judged as status 0, even if a status line had arrived before the failure.
  const int checked_status = error ? 0 : outcome.status;
  const bool digest_first_answer = m_request.auth == AuthScheme::digest && !m_digest_answered;
  // The first digest answer is meant to be a 401 with the challenge, so that status is the
  // expected one and does not count as a failure.
  if (digest_first_answer)
    outcome.expected = checked_status == 401;
  else if (m_request.expected_statuses)
    outcome.expected = m_request.expected_statuses->matches(checked_status);
  const ResponseTimings timings = measure_hop(m_trace, now);
  emit_samples(outcome, timings);

  m_response.timings = timings;
  m_response.remote_ip = m_remote_ip;
  m_response.remote_port = m_remote_port;
  if (error) return finish_failure(*error);

  // Each hop's cookies are stored, so a cookie set by a redirect answer can already be sent with
  // the next request.
  if (m_request.cookie_jar)
    m_request.cookie_jar->set_cookies_from_headers(m_url, m_response_headers.values("Set-Cookie"));
  if (status == 101) {
    const std::string message =
        base::format_message("unsupported response status: %s", status_text_of(m_status_line, 101));
    return finish_thrown(net::NetworkError{net::NetworkErrorCode::general, message, message});
  }
  if (digest_first_answer && status == 401 && m_url.has_credentials()) {
    // Set before the retry, so there is only one. A second 401 is then returned as the response.
    m_digest_answered = true;
    for (const std::string& value : m_response_headers.values("WWW-Authenticate")) {
      if (auto challenge = parse_digest_challenge(value)) {
        // The digest covers the path with its query: "/a" and "x=1" give "/a?x=1".
        std::string uri = m_url.path + (m_url.query.empty() ? "" : "?" + m_url.query);
        m_authorization =
            digest_authorization(*challenge, m_method, uri, m_url.user, m_url.password, make_client_nonce());
        return start_hop();
      }
    }
  }
  if (is_redirect(static_cast<int>(status))) {
    if (const auto location = m_response_headers.find("Location")) {
      // A false result, like a missing Location, leaves the 3xx answer as the final response.
      if (follow_redirect(*location, status)) return;
    }
  }
  finish_success();
}

// Moves the run on to the redirect target and starts the next hop. Returns false, with method,
// headers and URL unchanged, when the location cannot be resolved or the limit is reached.
bool RequestRun::follow_redirect(std::string_view location, long status) {
  auto next = resolve_url(m_url, location);
  if (!next) return false;
  m_response.url = next->text;
  // m_hops includes the first request. With max_redirects 2, the answers to hops 1 and 2 are
  // followed and a redirect in answer to hop 3 is returned. With 0 the first redirect is returned.
  if (m_request.max_redirects < m_hops) {
    // The warning appears only if the limit was not chosen explicitly.
    if (!m_request.redirects_chosen) {
      warn(base::format_message("Stopped after %d redirects and returned the redirection; pass { redirects: n } in "
                                "request params or set global maxRedirects to silence this",
                                m_hops),
           {{"url", m_request.url.clean}});
    }
    return false;
  }
  // 307 and 308 keep the method and the body. HEAD stays HEAD for all redirect statuses.
  if ((status == 301 || status == 302 || status == 303) && m_method != "HEAD") {
    // The body is not sent again: the next request is a GET without one.
    m_method = "GET";
    m_send_body.reset();
    m_headers.remove("Content-Type");
    m_headers.remove("Content-Encoding");
  } else {
    m_body_offset = 0;
  }
  // The comparison is with the first host, not the previous one. What is removed below stays
  // removed, so a chain that returns to the first host does not get these headers back.
  const bool leaves_host = next->host != m_original_url.host;
  if (leaves_host) {
    // Credentials and cookies meant for the first host never follow a redirect elsewhere.
    m_headers.remove("Authorization");
    m_headers.remove("Proxy-Authorization");
    m_headers.remove("Www-Authenticate");
    m_authorization.reset();
    m_keep_script_cookie_header = false;
  }
  // With a jar the Cookie header is rebuilt for the new URL from the jar and the request cookies.
  if (m_request.cookie_jar) m_keep_script_cookie_header = false;
  m_url = std::move(*next);
  start_hop();
  return true;
}

// Builds the result from the last hop only. Cookies and headers of earlier answers are not in it,
// though a jar has kept those cookies.
void RequestRun::finish_success() {
  m_response.status = static_cast<int>(m_status);
  m_response.status_text = status_text_of(m_status_line, m_response.status);
  m_response.proto = m_proto;
  for (const std::string& line : m_response_headers.values("Set-Cookie")) {
    auto cookie = parse_set_cookie(line);
    if (!cookie) continue;
    ResponseCookie visible;
    visible.name = cookie->name;
    visible.value = cookie->value;
    visible.domain = cookie->domain;
    visible.path = cookie->path;
    visible.http_only = cookie->http_only;
    visible.secure = cookie->secure;
    // A cookie without Max-Age shows 0 here.
    visible.max_age = cookie->max_age.value_or(0);
    if (cookie->expires)
      visible.expires =
          std::chrono::duration_cast<std::chrono::milliseconds>(cookie->expires->time_since_epoch()).count();
    m_response.cookies[visible.name].push_back(std::move(visible));
  }
  m_response.headers = std::move(m_response_headers);
  if (m_tls) {
    m_response.tls_version = m_tls->version;
    m_response.tls_cipher_suite = m_tls->cipher_suite;
    m_response.ocsp = m_tls->ocsp;
  }
  if (m_request.response_type != ResponseType::none && !has_no_body(m_response.status))
    m_response.body = std::move(m_received);
  // HTTP errors get a code but no error text: 404 gives 1404.
  if (m_response.status >= 400) m_response.error_code = static_cast<std::uint32_t>(m_response.status) + 1000;
  complete(std::move(m_response));
}

// Reports a network level failure. Body bytes received so far are kept, the headers are dropped
// and the status is 0. With throw_on_failure the caller gets the error instead of a response, and
// no warning is logged.
void RequestRun::finish_failure(const net::NetworkError& error) {
  m_response.error = error.message;
  m_response.error_code = net::to_number(error.code);
  m_response.status = 0;
  m_response.headers.clear();
  if (m_request.response_type != ResponseType::none && !m_received.empty()) m_response.body = std::move(m_received);
  if (m_request.throw_on_failure) return complete(std::unexpected(error));
  warn("Request Failed", {{"error", error.message}});
  complete(std::move(m_response));
}

void RequestRun::finish_thrown(const net::NetworkError& error) { complete(std::unexpected(error)); }

// The single exit of a run. Later calls do nothing, so a cancel that arrives after the end cannot
// deliver a second result.
void RequestRun::complete(HttpResult result) {
  if (m_finished) return;
  m_finished = true;
  if (m_context_callback != 0) {
    m_request.context.remove_on_done(m_context_callback);
    m_context_callback = 0;
  }
  // The completion may start the next request on this transport; this run leaves first.
  auto self = shared_from_this();
  auto completion = std::move(m_completion);
  m_state.active.erase(this);
  // Posted, so the completion does not run inside a curl callback or inside start_request_run. It
  // owns the result and no longer needs the run.
  asio::post(m_state.io, [completion = std::move(completion), result = std::move(result)]() mutable {
    completion(std::move(result));
  });
}

}  // namespace vexa::http::detail
