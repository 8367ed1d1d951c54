/*
 * Ties one transport's requests to a common curl share, event loop and dialer, and on destruction
 * abandons running requests before freeing handles and share.
 */
#include "http/transport_state.h"

#include "http/request_run.h"

namespace vexa::http::detail {

// ciphers is computed from the options member, not the moved-from parameter, so options must stay
// declared before ciphers.
TransportState::TransportState(boost::asio::io_context& context, TransportOptions transport_options)
    : io(context),
      options(std::move(transport_options)),
      loop(CurlMultiLoop::of(context)),
      ciphers(cipher_lists_of(options.cipher_suites)) {
  replace_share();
  socket_owner.loop = loop.get();
  socket_owner.dialer = options.dialer.get();
}

TransportState::~TransportState() {
  for (auto& [run, owner] : active) owner->abandon();
  active.clear();
  for (CURL* easy : idle_easy) curl_easy_cleanup(easy);
  if (share != nullptr) curl_share_cleanup(share);
}

void TransportState::set_lasting_options(CURL* easy) {
  loop->prepare(easy, &socket_owner);
  apply_transport_options(easy, options, ciphers);
  RequestRun::set_callbacks(easy);
}

void TransportState::replace_share() {
  if (share != nullptr) curl_share_cleanup(share);
  share = curl_share_init();
  // No lock callbacks are set, so the share must stay on one thread.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

}  // namespace vexa::http::detail
