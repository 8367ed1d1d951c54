#pragma once

#include <curl/curl.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/logger.h"
#include "http/curl_handle_caches.h"
#include "http/curl_multi_loop.h"
#include "http/header_list.h"
#include "http/hop_measurement.h"
#include "http/http_debug_dump.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_transport.h"
#include "http/parsed_url.h"
#include "http/response_decoding.h"
#include "http/tls_setup.h"
#include "http/transport_state.h"
#include "net/dialer.h"
#include "net/network_error.h"

namespace vexa::http::detail {

// Makes the run, counts it in flight on the transport and begins it.
void start_request_run(TransportState& state, HttpRequest request, HttpTransport::Completion completion);

// One request from start() to its completion: every hop (redirects, the digest retry), with the
// hop's easy handle while it is in flight.
class RequestRun final : public TransferOwner, public std::enable_shared_from_this<RequestRun> {
 public:
  RequestRun(TransportState& state, HttpRequest request, HttpTransport::Completion completion)
      : m_state(state), m_request(std::move(request)), m_completion(std::move(completion)) {}

  ~RequestRun() {
    if (m_context_callback != 0) m_request.context.remove_on_done(m_context_callback);
    release_easy();
  }

  void begin();
  // The transport goes away: stop without completing.
  void abandon() {
    m_finished = true;
    release_easy();
  }

  void on_transfer_done(CURL* easy, CURLcode result) override;

  // Points a new easy handle's callbacks at the runs; each hop tells curl which run it serves.
  static void set_callbacks(CURL* easy);

 private:
  void start_hop();
  void send_hop(std::expected<net::DialTarget, net::NetworkError> target);
  void configure(CURL* easy, const net::DialTarget& target);
  void hop_failed_before_sending(const net::NetworkError& error);
  void cancel(const net::NetworkError& error);
  void release_easy();
  void return_easy(CURL* easy);
  void record_request(const HeaderList& headers);
  HeaderList hop_headers() const;
  void emit_samples(const HopOutcome& outcome, const ResponseTimings& timings);
  bool follow_redirect(std::string_view location, long status);
  void finish_success();
  void finish_failure(const net::NetworkError& error);
  void finish_thrown(const net::NetworkError& error);
  void complete(HttpResult result);
  void warn(std::string_view message, base::LogFields fields = {}) {
    if (m_state.options.logger != nullptr && !m_request.context.is_done())
      m_state.options.logger->warning(message, fields);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* run);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* run);
  static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* run);
  static int on_seek(void* run, curl_off_t offset, int origin);
  static int on_prerequest(void* run, char* remote_ip, char* local_ip, int remote_port, int local_port);
  static int on_debug(CURL* easy, curl_infotype type, char* data, std::size_t size, void* run);
  void watch_http2(CURL* easy, const void* connection);
  static CURLcode on_tls_context(CURL* easy, void* context, void* run);

  TransportState& m_state;
  HttpRequest m_request;
  HttpTransport::Completion m_completion;
  bool m_finished = false;
  base::Context::CallbackId m_context_callback = 0;
  std::chrono::steady_clock::time_point m_deadline;
  std::unique_ptr<boost::asio::steady_timer> m_rate_timer;

  ParsedUrl m_original_url;
  ParsedUrl m_url;
  std::string m_method;
  HeaderList m_headers;
  std::optional<std::string> m_send_body;
  bool m_keep_script_cookie_header = true;
  std::optional<std::string> m_authorization;
  bool m_digest_answered = false;
  std::int64_t m_hops = 0;
  HttpResponse m_response;
  bool m_request_recorded = false;
  // Null unless "httpDebug" is on.
  std::unique_ptr<HttpDebugDump> m_debug_dump;
  // The hop's proxy, if it goes through one.
  std::optional<ParsedUrl> m_proxy;

  // The hop in flight.
  CURL* m_easy = nullptr;
  // The hop's handle holds NTLM credentials, which must not stay in the idle pool.
  bool m_easy_has_credentials = false;
  SharedSlist m_header_list;
  SharedSlist m_connect_to;
  SharedUrlHandle m_url_handle;
  char m_error_buffer[CURL_ERROR_SIZE] = {};
  std::size_t m_body_offset = 0;
  std::string m_received;
  HeaderList m_response_headers;
  std::string m_status_line;
  long m_status = 0;
  std::string m_proto;
  HopTrace m_trace;
  std::int64_t m_added_at = 0;
  std::int64_t m_body_sent_at = 0;
  std::string m_remote_ip;
  int m_remote_port = 0;
  std::optional<TlsDetails> m_tls;
  TlsContextSetup m_tls_setup;
  // Our own gzip/deflate decoding (curl's lets a truncated stream pass); set per response.
  // The response's Content-Encoding values, joined; the decoder is made from them at the first body
  // bytes.
  std::string m_content_encoding;
  std::optional<ResponseDecoder> m_decoder;
  bool m_decoder_fed = false;
  std::optional<std::string> m_decode_error;
  // An HTTP/2 hop has curl tell it about the connection (the only way curl reports a GOAWAY frame
  // and its error code); the first GOAWAY error code other than NO_ERROR wins.
  bool m_watching_http2 = false;
  std::optional<long> m_goaway_code;
  // The hop's HTTP/2 connection while watched.
  const void* m_http2_connection = nullptr;
};

}  // namespace vexa::http::detail
