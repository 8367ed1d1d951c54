/*
 * Prepares what WebSocket connections take from a VU's options, and turns script objects into
 * request headers. The transport options worked out for HTTP are the source of the dialer, the TLS
 * settings and the enabled system tags, so both kinds of traffic follow the same configuration.
 * Header names are brought to one spelling before they are stored, which is what makes replacing
 * by name work.
 */
#include "js/modules/websockets/socket_network.h"

#include "js/engine/module_helpers.h"

namespace vexa::js::modules::websockets {

base::Result<std::shared_ptr<SocketNetwork>> make_socket_network(VuState& state, http::SharedNetwork& shared) {
  auto options = http::transport_options_for(state, shared);
  if (!options) return base::fail(options.error());
  websocket::TlsSettings tls;
  tls.verify = options->tls_verification == vexa::http::TlsVerification::verify;
  tls.versions = options->tls_versions;
  tls.cipher_suites = options->cipher_suites;
  tls.certificate_authorities_pem = options->certificate_authorities_pem;
  tls.key_log = options->key_log;
  // Client certificates are loaded during set-up, so a loading failure is returned from here and
  // no network object is made.
  auto certificates = vexa::http::detail::load_client_certificates(options->tls_auth);
  if (!certificates) return base::fail(certificates.error());
  tls.client_certificates = std::move(*certificates);
  auto network = std::make_shared<SocketNetwork>();
  network->dialer = options->dialer;
  network->tls = std::make_shared<websocket::TlsContexts>(std::move(tls));
  network->system_tags = options->system_tags;
  return network;
}

std::string canonical_header_name(std::string_view name) {
  std::string canonical(name);
  bool upper = true;
  // A letter is raised at the start and after a hyphen, and lowered elsewhere: "x-API-key" becomes
  // "X-Api-Key". Only ASCII letters change; 32 is the distance between their two cases.
  for (char& character : canonical) {
    if (upper && character >= 'a' && character <= 'z') character = static_cast<char>(character - 32);
    if (!upper && character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
    upper = character == '-';
  }
  return canonical;
}

base::Status add_script_headers(JsLock& js, v8::Local<v8::Value> object,
                                std::vector<std::pair<std::string, std::string>>& headers) {
  return for_each_own_property(js, object, [&](std::string_view key, v8::Local<v8::Value> value) -> base::Status {
    if (value->IsNullOrUndefined()) return {};
    std::string name = canonical_header_name(key);
    std::string text = js.text(value);
    // An exact comparison is enough for names that are already canonical. A match is overwritten
    // in place, so the header keeps its position in the list.
    for (auto& [existing, kept] : headers) {
      if (existing == name) {
        kept = std::move(text);
        return {};
      }
    }
    headers.emplace_back(std::move(name), std::move(text));
    return {};
  });
}

}  // namespace vexa::js::modules::websockets
