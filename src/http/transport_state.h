#pragma once
// What an HttpTransport owns on its worker's thread: the connection share, the idle easy handles,
// the requests in flight and the curl objects they reuse. Request runs and batches hold it.

#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/curl_easy_options.h"
#include "http/curl_handle_caches.h"
#include "http/curl_multi_loop.h"
#include "http/tls_setup.h"
#include "http/transport_options.h"

namespace vexa::http::detail {

class RequestRun;

struct TransportState : std::enable_shared_from_this<TransportState> {
  TransportState(boost::asio::io_context& context, TransportOptions transport_options);
  ~TransportState();
  TransportState(const TransportState&) = delete;
  TransportState& operator=(const TransportState&) = delete;

  // A handle keeps the options every request of this transport shares; a request sets only
  // the ones of its own (and every one a request may change), so none is carried over.
  CURL* take_easy() {
    if (idle_easy.empty()) {
      CURL* easy = curl_easy_init();
      if (easy != nullptr) set_lasting_options(easy);
      return easy;
    }
    CURL* easy = idle_easy.back();
    idle_easy.pop_back();
    return easy;
  }
  void set_lasting_options(CURL* easy);
  // The handle keeps no share and no owner while idle, so the share can be replaced any time.
  void give_back(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    idle_easy.push_back(easy);
  }
  // Connections live in the share: a fresh one starts without them. Handles in flight keep the
  // old share until they complete.
  void replace_share();

  boost::asio::io_context& io;
  TransportOptions options;
  std::shared_ptr<CurlMultiLoop> loop;
  CURLSH* share = nullptr;
  SocketOwner socket_owner;
  std::vector<ClientCertificate> client_certificates;
  CipherLists ciphers;
  std::vector<CURL*> idle_easy;
  std::unordered_map<RequestRun*, std::shared_ptr<RequestRun>> active;
  SlistCache header_lists;
  SlistCache connect_to_lists;
  UrlHandleCache url_handles;
  // GOAWAY error codes by HTTP/2 connection (its TLS connection): curl reports the frame to one of
  // the connection's transfers only, and the others that fail with it need its code too. Rarely
  // more than a few entries; an entry goes when a new connection reuses the address.
  std::vector<std::pair<const void*, long>> goaway_codes;

  std::optional<long> goaway_code_of(const void* connection) const {
    for (const auto& [known, code] : goaway_codes)
      if (known == connection) return code;
    return std::nullopt;
  }
  void remember_goaway(const void* connection, long code) {
    for (auto& [known, kept] : goaway_codes) {
      if (known != connection) continue;
      if (kept == 0) kept = code;
      return;
    }
    constexpr std::size_t k_most = 64;
    if (goaway_codes.size() == k_most) goaway_codes.erase(goaway_codes.begin());
    goaway_codes.emplace_back(connection, code);
  }
  void forget_goaway(const void* connection) {
    std::erase_if(goaway_codes, [connection](const auto& entry) { return entry.first == connection; });
  }
};

}  // namespace vexa::http::detail
