#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "js/engine/js_lock.h"
#include "js/modules/http/transport_setup.h"
#include "js/run/vu_state.h"
#include "metrics/system_tag.h"
#include "net/dialer.h"
#include "websocket/tls_contexts.h"

namespace vexa::js::modules::websockets {

// What a VU's WebSocket connections share: its dialer and TLS contexts, made once from its
// options as its HTTP requests make theirs.
struct SocketNetwork {
  std::shared_ptr<const net::Dialer> dialer;
  std::shared_ptr<websocket::TlsContexts> tls;
  metrics::SystemTagSet system_tags;
};

base::Result<std::shared_ptr<SocketNetwork>> make_socket_network(VuState& state, http::SharedNetwork& shared);

// "content-type" -> "Content-Type": the canonical form of a header name.
std::string canonical_header_name(std::string_view name);

// Adds each own key of a script object as a header with the value's text, replacing an earlier
// header of the same name; undefined and null values are skipped.
base::Status add_script_headers(JsLock& js, v8::Local<v8::Value> object,
                                std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace vexa::js::modules::websockets
