/*
 * Implements the blocking `connect` call: it checks the arguments, dials while the VU is parked,
 * runs the script's setup function on the new socket, and then serves that socket until it closes.
 * A dial without a connection ends the call early with an error or a response summary. With a
 * connection, the setup function, the "open" handlers and the serve loop follow in that order, and
 * they share one exit that closes the socket. The socket network is built by the first call that
 * needs it and reused by later ones on the same instance.
 */
#include "js/modules/ws/ws_module.h"

#include <map>

#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/engine/binding_properties.h"
#include "js/engine/module_helpers.h"
#include "js/engine/vu_fiber.h"
#include "js/modules/http/script_cookie_jar.h"
#include "js/modules/http/vu_cookie_jar.h"
#include "js/modules/websockets/socket_network.h"
#include "js/modules/websockets/socket_samples.h"
#include "js/modules/websockets/socket_url.h"
#include "js/modules/ws/legacy_socket.h"
#include "js/run/vu_state.h"

namespace vexa::js::modules {

namespace {

using ws::LegacyEvent;
using ws::LegacyMailbox;
using ws::LegacySocket;

// Strips blanks from both ends; text of blanks alone gives an empty string. For " deflate\t",
// first is 1 and last is 7, so 7 characters are kept.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// What `connect` returns: a summary of the handshake response.
struct ResponseSummary {
  // Filled only after a session that ended without an error; the summary of a failed dial leaves
  // it empty.
  std::string url;
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  // Set only when the dial brought no response at all.
  std::string error;
};

base::Result<v8::Local<v8::Value>> summary_value(JsLock& js, const ResponseSummary& summary) {
  v8::Local<v8::Object> object = v8::Object::New(js.isolate);
  v8::Local<v8::Object> headers = v8::Object::New(js.isolate);
  for (const auto& [name, value] : summary.headers) VEXA_TRY(set_property(js, headers, name, js.string(value)));
  VEXA_TRY(set_property(js, object, "url", js.string(summary.url)));
  VEXA_TRY(set_property(js, object, "status", v8::Integer::New(js.isolate, summary.status)));
  VEXA_TRY(set_property(js, object, "headers", headers));
  VEXA_TRY(set_property(js, object, "body", js.string(summary.body)));
  VEXA_TRY(set_property(js, object, "error", js.string(summary.error)));
  return v8::Local<v8::Value>(object);
}

ResponseSummary summary_of(const websocket::HandshakeResponse& response) {
  ResponseSummary summary;
  summary.status = response.status;
  for (const auto& [name, value] : response.headers) {
    // A repeated header name is entered once, with the value header() gives for it.
    if (summary.headers.contains(name)) continue;
    summary.headers[name] = response.header(name);
  }
  summary.body = response.body;
  return summary;
}

// Holds plain references to the VU and to the module's shared network, so both must outlive the
// instance.
class WsInstance final : public Instance {
 public:
  WsInstance(VU& vu, http::SharedNetwork& network) : m_vu(vu), m_network(network) {}

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.function<&WsInstance::connect>("connect", this, {.length = 3});
    Exports exports = builder.build(js);
    // Only a default export: `import ws from 'vexa/ws'`.
    exports.named.clear();
    exports.has_named = false;
    return exports;
  }

 private:
  base::Result<v8::Local<v8::Value>> connect(JsLock& js, const Arguments& arguments);
  base::Status read_params(JsLock& js, v8::Local<v8::Value> params, VuState& state, websocket::DialRequest& request,
                           metrics::TagsAndMeta& tags);

  VU& m_vu;
  http::SharedNetwork& m_network;
  // Null until a `connect` call builds it. A failed build leaves it null, so the next call tries
  // again.
  std::shared_ptr<websockets::SocketNetwork> m_socket_network;
};

// Writes the defaults first and then lets the script's params change them, so null or undefined
// params still leave a usable request. The first param that fails ends the walk with its error.
base::Status WsInstance::read_params(JsLock& js, v8::Local<v8::Value> params, VuState& state,
                                     websocket::DialRequest& request, metrics::TagsAndMeta& tags) {
  request.headers = {{"User-Agent", state.options.user_agent.value()}};
  request.cookie_jar = http::vu_cookie_jar(state);
  // Works on a clone, so tags given for this connection don't reach the VU's own tags.
  state.tags.modify([&](metrics::TagsAndMeta& current) { tags = current.clone(); });
  if (params->IsNullOrUndefined()) return {};
  return for_each_own_property(js, params, [&](std::string_view key, v8::Local<v8::Value> value) -> base::Status {
    if (key == "headers") return websockets::add_script_headers(js, value, request.headers);
    if (key == "tags") {
      if (auto applied = apply_custom_user_tags(js, tags, value); !applied) {
        // An exception the script itself raised passes through unchanged; only other errors get
        // the explanatory text.
        if (is_exception_pending(applied.error())) return applied;
        return base::fail(base::format_message("invalid ws.connect() metric tags: %s", applied.error().message()));
      }
      return {};
    }
    if (key == "jar") {
      // A value that isn't a script cookie jar is ignored, and the VU's jar set above stays in
      // use.
      if (const auto* jar = unwrap<http::ScriptCookieJar>(js, value)) request.cookie_jar = jar->jar();
      return {};
    }
    if (key == "compression") {
      // Blank text leaves compression as it was, " deflate " turns it on, and a name such as
      // "gzip" fails the call.
      const std::string algorithm = trimmed(js.text(value));
      if (algorithm.empty()) return {};
      if (algorithm != "deflate") {
        return base::fail(base::format_message(
            "unsupported compression algorithm '%s', supported algorithm is 'deflate'", algorithm));
      }
      request.compression = true;
    }
    return {};
  });
}

base::Result<v8::Local<v8::Value>> WsInstance::connect(JsLock& js, const Arguments& arguments) {
  VuState* state = m_vu.state();
  if (state == nullptr) return base::fail(InitContextError("using websockets in the init context is not supported"));
  // Parking needs the VU's fiber, so its absence must be caught before VuFiber::of and park are
  // reached.
  if (js.isolate->GetData(k_vu_fiber_isolate_slot) == nullptr)
    return base::fail("ws.connect can only be called by a VU's script");
  v8::Local<v8::Value> params = v8::Undefined(js.isolate);
  v8::Local<v8::Value> setup;
  // Two arguments are the URL and the setup function; three put the params between them.
  if (arguments.count() == 2) {
    setup = arguments.at(1);
  } else if (arguments.count() == 3) {
    params = arguments.at(1);
    setup = arguments.at(2);
  } else {
    return base::fail("invalid number of arguments to ws.connect");
  }
  if (!setup->IsFunction()) return base::fail("last argument to ws.connect must be a function");

  websocket::DialRequest request;
  metrics::TagsAndMeta tags;
  VEXA_TRY(read_params(js, params, *state, request, tags));
  if (!m_socket_network) {
    auto network = websockets::make_socket_network(*state, m_network);
    if (!network) return base::fail(network.error());
    m_socket_network = std::move(*network);
  }
  const std::string url_text = js.text(arguments.at(0));
  // A bad URL doesn't return here. It becomes the dial's error further down, so it gets the same
  // samples and the same throw_errors choice as a failed dial.
  auto url = websockets::parse_socket_url(url_text);
  const metrics::SystemTagSet* enabled = &m_socket_network->system_tags;
  tags.set_system_tag_or_meta_if_enabled(enabled, metrics::SystemTag::url,
                                         url ? url->masked : vexa::http::mask_url_credentials(url_text));
  const base::Context context = m_vu.context();
  websockets::SocketSamples samples(state->samples, state->builtin_metrics, context);
  VuFiber& fiber = VuFiber::of(js);

  // Dialling: the VU parks until the dial's outcome arrives.
  const auto dial_started = std::chrono::steady_clock::now();
  // The steady clock measures durations, which clock adjustments must not distort; the system
  // clock supplies the samples' timestamp.
  const metrics::SampleTime dial_start = std::chrono::system_clock::now();
  websocket::DialResult result;
  if (!url) {
    result.error = url.error();
  } else {
    request.url = url->url;
    // Shared with the dial's callback, which may still run after a terminated VU has left this
    // function; a reference to a local would dangle then.
    auto outcome = std::make_shared<std::optional<websocket::DialResult>>();
    auto arm = [&](ParkToken token) {
      websocket::dial(fiber.io_context(), m_socket_network->dialer, m_socket_network->tls, request,
                      [outcome, held = std::make_shared<ParkToken>(std::move(token))](websocket::DialResult done) {
                        *outcome = std::move(done);
                        // The outcome is stored before the resume because the VU reads it as soon
                        // as it runs again.
                        std::move(*held).resume();
                      });
    };
    // If the VU was terminated after the dial had succeeded, no socket owns the connection yet, so
    // it is shut down here.
    if (park(js, arm) == ParkResult::terminated || !*outcome) {
      if (*outcome && (**outcome).connection) (**outcome).connection->shut_down();
      return base::fail(exception_pending());
    }
    result = std::move(**outcome);
  }
  const double connecting =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dial_started).count();
  metrics::TagsAndMeta dialled = websockets::dialled_tags(tags, *enabled, result);
  if (result.response) {
    dialled.set_system_tag_or_meta_if_enabled(enabled, metrics::SystemTag::subproto,
                                              result.response->header("Sec-WebSocket-Protocol"));
  }
  // The tags must be in place before connected() is called, so that its samples can carry them.
  samples.set_tags(dialled);
  samples.connected(dial_start, connecting);
  // Counts from the start of the dial, so the duration includes connecting as well as the session
  // itself.
  auto session_end = [&] {
    samples.push(state->builtin_metrics->ws_session_duration,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dial_started).count(),
                 dial_start);
  };

  if (!result.connection) {
    session_end();
    const base::Error error = result.error.value_or(base::Error("dial failed"));
    // The throw_errors option decides whether the script gets an exception or a summary to
    // inspect.
    if (state->options.throw_errors.value()) return base::fail(error);
    ResponseSummary summary;
    // A refusal with status 403 gives status 403 and an empty error; a dial without a response
    // gives status 0 and the error's text.
    if (result.response) {
      summary = summary_of(*result.response);
    } else {
      summary.error = error.message();
    }
    return summary_value(js, summary);
  }

  auto mailbox = std::make_shared<LegacyMailbox>();
  auto socket = std::make_shared<LegacySocket>(fiber.io_context(), result.connection, mailbox, &samples);
  // Reading starts before the setup function runs; events pushed before the loop takes them wait
  // in the mailbox's queue.
  socket->start_reading();
  v8::Local<v8::Object> object;
  if (!wrap<LegacySocket>(js, socket, 0).ToLocal(&object)) {
    socket->abandon();
    return base::fail(exception_pending());
  }
  // Every way out closes the socket, lets the closing handshake end and emits the session's duration.
  auto leave = [&](base::Status status) -> base::Result<v8::Local<v8::Value>> {
    // A terminating isolate can't run the "close" handlers, so the socket is dropped without a
    // closing handshake.
    if (!status && is_exception_pending(status.error()) && js.isolate->IsExecutionTerminating()) {
      socket->abandon();
      session_end();
      return base::fail(status.error());
    }
    (void)socket->close_with(js, 1001);
    // Waiting for the peer comes before session_end, so the measured session includes the closing
    // handshake.
    socket->finish(js);
    session_end();
    if (!status) return base::fail(status.error());
    ResponseSummary summary = summary_of(*result.response);
    // A connection exists only if the URL was parsed, so `url` holds a value here.
    summary.url = url->text;
    return summary_value(js, summary);
  };

  {
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::Value> argument = object;
    v8::Local<v8::Value> ignored;
    if (!setup.As<v8::Function>()->Call(js.context, v8::Undefined(js.isolate), 1, &argument).ToLocal(&ignored)) {
      base::Error error = try_catch.HasTerminated() || !try_catch.HasCaught() ? exception_pending()
                                                                              : script_exception_error(js, try_catch);
      // The caught exception is cleared before leave() runs, because leave() calls the script's
      // "close" handlers.
      try_catch.Reset();
      return leave(base::fail(std::move(error)));
    }
  }
  // Fired after the setup function has returned, so "open" handlers registered there are called.
  if (auto opened = socket->fire(js, "open", {}); !opened) return leave(opened);
  return leave(socket->serve(js, context));
}

}  // namespace

std::unique_ptr<Instance> WsModule::new_module_instance(JsLock&, VU& vu) {
  m_network.remember_key_log(vu.init_environment());
  return std::make_unique<WsInstance>(vu, m_network);
}

}  // namespace vexa::js::modules
