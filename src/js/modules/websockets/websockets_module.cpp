/*
 * Gives scripts the `WebSocket` constructor and `Blob`, and turns constructor arguments into a
 * running socket. Each `new WebSocket(...)` call parses the URL, fills a `SocketSetup` from the
 * VU's state and the options, wraps the new socket in a script object and starts it. Sockets made
 * by one instance share a single `SocketNetwork`, built on first use. The instance keeps only weak
 * references to its sockets, and uses them at destruction to abandon those still alive.
 */
#include "js/modules/websockets/websockets_module.h"

#include <algorithm>
#include <vector>

#include "base/message_format.h"
#include "http/http_request.h"
#include "js/engine/binding.h"
#include "js/engine/module_helpers.h"
#include "js/engine/vu_fiber.h"
#include "js/modules/http/script_cookie_jar.h"
#include "js/modules/http/vu_cookie_jar.h"
#include "js/modules/websockets/blob.h"
#include "js/modules/websockets/socket_url.h"
#include "js/modules/websockets/web_socket.h"
#include "js/run/vu_state.h"

namespace vexa::js::modules {

namespace {

using websockets::Blob;
using websockets::WebSocket;

// Text of nothing but whitespace gives an empty string. Otherwise both ends are inclusive indexes,
// hence the + 1: for " deflate\n" first is 1 and last is 7, so 7 characters are kept.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

class WebSocketsInstance final : public Instance {
 public:
  WebSocketsInstance(VU& vu, http::SharedNetwork& network) : m_vu(vu), m_network(network) {}
  // Sockets may have other owners and outlive this instance, so each one still alive is told to
  // drop its connection.
  ~WebSocketsInstance() override {
    for (const auto& weak : m_sockets)
      if (auto socket = weak.lock()) socket->abandon();
  }

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    // `WebSocket` is exported as a constructible function bound to this instance, because making a
    // socket needs the instance's VU, network and socket list; `Blob` needs none of them.
    builder.function<&WebSocketsInstance::construct>("WebSocket", this, {.length = 1, .construct = Construct::allow})
        .constructor<Blob>("Blob");
    return builder.build(js);
  }

 private:
  base::Result<v8::Local<v8::Value>> construct(JsLock& js, const Arguments& arguments);
  base::Status read_options(JsLock& js, v8::Local<v8::Value> options, VuState& state, websockets::SocketSetup& setup);

  VU& m_vu;
  http::SharedNetwork& m_network;
  // Empty until the first construct that gets as far as needing it; a failed attempt leaves it
  // empty, so the next construct tries again.
  std::shared_ptr<websockets::SocketNetwork> m_socket_network;
  std::vector<std::weak_ptr<WebSocket>> m_sockets;
};

// Defaults are written first and the script's options then change them, so a missing options value
// still leaves a usable setup. The first bad or unknown key ends the walk with an error.
base::Status WebSocketsInstance::read_options(JsLock& js, v8::Local<v8::Value> options, VuState& state,
                                              websockets::SocketSetup& setup) {
  setup.request.headers = {{"User-Agent", state.options.user_agent.value()}};
  setup.request.cookie_jar = http::vu_cookie_jar(state);
  // The socket gets its own clone, so custom tags from the options do not leak into the VU's
  // current tags.
  state.tags.modify([&](metrics::TagsAndMeta& current) { setup.tags = current.clone(); });
  if (options->IsNullOrUndefined()) return {};
  return for_each_own_property(js, options, [&](std::string_view key, v8::Local<v8::Value> value) -> base::Status {
    if (key == "headers") return websockets::add_script_headers(js, value, setup.request.headers);
    if (key == "tags") {
      if (auto applied = apply_custom_user_tags(js, setup.tags, value); !applied) {
        // A script exception that is already pending is passed on as it is; wrapping it in a
        // message would hide it from the caller.
        if (is_exception_pending(applied.error())) return applied;
        return base::fail(base::format_message("invalid WebSocket tags option: %s", applied.error().message()));
      }
      return {};
    }
    if (key == "jar") {
      // When the value does not unwrap to a jar, the VU's own jar set above stays in use.
      if (const auto* jar = unwrap<http::ScriptCookieJar>(js, value)) setup.request.cookie_jar = jar->jar();
      return {};
    }
    if (key == "compression") {
      const std::string algorithm = trimmed(js.text(value));
      if (algorithm != "deflate") {
        return base::fail(base::format_message(
            "unsupported compression algorithm '%s', supported algorithm is 'deflate'", algorithm));
      }
      setup.request.compression = true;
      return {};
    }
    return base::fail(base::format_message("unknown WebSocket's option %s", key));
  });
}

base::Result<v8::Local<v8::Value>> WebSocketsInstance::construct(JsLock& js, const Arguments& arguments) {
  VuState* state = m_vu.state();
  if (state == nullptr)
    return base::fail(InitContextError("creating a WebSocket in the init context is not supported"));
  // The socket is started on the io_context of the current VU fiber, so a call without a fiber
  // must be refused before that point.
  if (js.isolate->GetData(k_vu_fiber_isolate_slot) == nullptr)
    return base::fail("a WebSocket can only be made by a VU's script");
  v8::Local<v8::Value> url = arguments.at(0);
  if (url->IsNullOrUndefined()) return base::fail("WebSocket requires a url");
  auto parsed = websockets::parse_socket_url(js.text(url));
  if (!parsed) return base::fail(parsed.error());

  websockets::SocketSetup setup;
  setup.request.url = parsed->url;
  setup.text = parsed->text;
  setup.masked = parsed->masked;
  if (auto read = read_options(js, arguments.at(2), *state, setup); !read) return base::fail(read.error());
  v8::Local<v8::Value> protocols = arguments.at(1);
  if (protocols->IsString()) {
    setup.request.subprotocols.push_back(js.text(protocols));
  } else if (protocols->IsArray()) {
    auto list = protocols.As<v8::Array>();
    for (std::uint32_t index = 0; index < list->Length(); ++index) {
      v8::Local<v8::Value> element;
      // Reading an element can run script code, such as a getter, and throw.
      if (!list->Get(js.context, index).ToLocal(&element)) return base::fail(exception_pending());
      setup.request.subprotocols.push_back(js.text(element));
    }
  }
  if (!m_socket_network) {
    auto network = websockets::make_socket_network(*state, m_network);
    if (!network) return base::fail(network.error());
    m_socket_network = std::move(*network);
  }
  setup.network = m_socket_network;
  setup.samples = state->samples;
  setup.builtin = state->builtin_metrics;
  setup.logger = state->logger;
  setup.context = m_vu.context();

  auto socket = std::make_shared<WebSocket>(std::move(setup));
  v8::Local<v8::Object> object;
  if (!wrap<WebSocket>(js, socket, 0).ToLocal(&object)) return base::fail(exception_pending());
  // `setup` was moved into the socket above, so the text is taken from `parsed`.
  VEXA_TRY(define_read_only(js, object, "url", js.string(parsed->text)));
  if (auto started = socket->start(js, object, VuFiber::of(js).io_context()); !started)
    return base::fail(started.error());
  // Pruning on each construct keeps the list near the number of live sockets instead of growing
  // with every socket a long script makes.
  std::erase_if(m_sockets, [](const std::weak_ptr<WebSocket>& weak) { return weak.expired(); });
  m_sockets.push_back(socket);
  return v8::Local<v8::Value>(object);
}

}  // namespace

// Instances hold a reference to this module's network, so the module must outlive them.
std::unique_ptr<Instance> WebSocketsModule::new_module_instance(JsLock&, VU& vu) {
  m_network.remember_key_log(vu.init_environment());
  return std::make_unique<WebSocketsInstance>(vu, m_network);
}

}  // namespace vexa::js::modules
