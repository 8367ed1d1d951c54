/*
 * Gives scripts their HTTP functions: blocking requests, promise-based ones and batches. Script
 * values go through parse, which makes a request of them, and then transport, which creates the
 * instance's connections at first need and keeps them for later calls. Blocking calls park the
 * fiber until the transport's completion resumes it, while asyncRequest returns a promise that the
 * completion settles. Sending needs a VU state, which is absent in the init context, so those
 * calls check it first. The response rule set by a script stays in the instance and is handed to
 * each request parsed after it.
 */
#include "js/modules/http/http_module.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/message_format.h"
#include "http/cookie_jar.h"
#include "http/http_transport.h"
#include "js/engine/binding.h"
#include "js/engine/event_loop.h"
#include "js/engine/module_helpers.h"
#include "js/engine/vu_fiber.h"
#include "js/modules/http/expected_statuses_value.h"
#include "js/modules/http/file_data.h"
#include "js/modules/http/request_parser.h"
#include "js/modules/http/script_cookie_jar.h"
#include "js/modules/http/script_response.h"
#include "js/modules/http/url_template.h"
#include "js/modules/http/vu_cookie_jar.h"
#include "js/run/vu_state.h"

namespace vexa::js::modules {

namespace {

using vexa::http::HttpRequest;
using vexa::http::HttpResult;
using namespace http;

// Errors for calls made while the VU has no state.
constexpr std::string_view k_init_request = "Making http requests in the init context is not supported";
constexpr std::string_view k_init_batch = "Using batch in the init context is not supported";
constexpr std::string_view k_init_jar = "Making cookie jars in the init context is not supported";

std::string upper_case(std::string text) {
  // toupper is undefined for negative values, which a plain char above 0x7F may be, hence the
  // unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Masks the user information of every URL in a text: batch errors echo the script's values into
// the log, and a URL there may carry a password.
std::string mask_credentials_in_text(std::string text) {
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    const std::size_t end = std::min(text.find_first_of("/?#\"' ,]}", start), text.size());
    // Searching backwards takes the last @ before the end, so a password that itself holds an @ is
    // masked whole. An @ found ahead of start belongs to earlier text and is skipped.
    const std::size_t sign = text.rfind('@', end);
    if (sign == std::string::npos || sign < start) continue;
    const bool has_password = text.substr(start, sign - start).find(':') != std::string::npos;
    text.replace(start, sign - start, has_password ? "****:****" : "****");
  }
  return text;
}

// A value in a source-like notation for batch error messages.
std::string source_text(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsString()) return mask_credentials_in_text(base::quote_text(js.text(value)));
  if (value->IsObject() && !value->IsFunction()) {
    // Stringify throws for a cyclic object or from a toJSON method. The TryCatch swallows that, so
    // the message falls back to the plain text conversion below instead of replacing the batch
    // error with another.
    v8::TryCatch try_catch(js.isolate);
    v8::Local<v8::String> json;
    if (v8::JSON::Stringify(js.context, value).ToLocal(&json)) return mask_credentials_in_text(js.text(json));
  }
  return mask_credentials_in_text(js.text(value));
}

v8::Local<v8::Value> error_value(JsLock& js, std::string_view message) {
  return v8::Exception::Error(js.string(message));
}

// The script's response object as a bound function's result.
base::Result<v8::Local<v8::Value>> response_value(JsLock& js, vexa::http::HttpResponse&& response,
                                                  ResponseClient* client) {
  v8::Local<v8::Object> object;
  if (!make_response_object(js, std::move(response), client).ToLocal(&object)) return base::fail(exception_pending());
  return v8::Local<v8::Value>(object);
}

// One request of a batch before it is sent: where its response goes.
struct BatchEntry {
  // A handle that is valid only while the calling handle scope is open, so entries must not
  // outlive the batch call.
  v8::Local<v8::Value> key;
  HttpRequest request;
};

// Holds what one VU keeps between HTTP calls. It keeps references to the VU, clock and network,
// which must outlive it. It also hands itself to response objects as a plain ResponseClient
// pointer, so it must outlive their use of it; a request sent through that interface takes the
// same run_request path as the script's own.
class HttpInstance final : public Instance, public ResponseClient {
 public:
  HttpInstance(VU& vu, const base::Clock& clock, SharedNetwork& network)
      : m_vu(vu), m_clock(clock), m_network(network) {}

  base::Result<v8::Local<v8::Value>> send(JsLock& js, std::string method, v8::Local<v8::Value> url,
                                          v8::Local<v8::Value> body, v8::Local<v8::Value> params) override {
    return run_request(js, std::move(method), url, body, params);
  }

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.function<&HttpInstance::get_or_head<false>>("get", this, {.length = 2})
        .function<&HttpInstance::get_or_head<true>>("head", this, {.length = 2})
        .function<&HttpInstance::with_body<k_post>>("post", this, {.length = 3})
        .function<&HttpInstance::with_body<k_put>>("put", this, {.length = 3})
        .function<&HttpInstance::with_body<k_patch>>("patch", this, {.length = 3})
        .function<&HttpInstance::with_body<k_delete>>("del", this, {.length = 3})
        .function<&HttpInstance::with_body<k_options>>("options", this, {.length = 3})
        .function<&HttpInstance::request>("request", this, {.length = 4})
        .function<&HttpInstance::async_request>("asyncRequest", this, {.length = 4})
        .function<&HttpInstance::batch>("batch", this, {.length = 1})
        .function<&HttpInstance::set_response_callback>("setResponseCallback", this, {.length = 1})
        .function<&expected_statuses>("expectedStatuses")
        .function<&url_template>("url")
        .method<&HttpInstance::file>("file", this)
        .method<&HttpInstance::cookie_jar>("cookieJar", this)
        .constructor<ScriptCookieJar>("CookieJar");
    // Scripts see the left name as an export whose value is the right-hand string.
    constexpr std::pair<std::string_view, std::string_view> k_constants[] = {
        {"TLS_1_0", "tls1.0"},
        {"TLS_1_1", "tls1.1"},
        {"TLS_1_2", "tls1.2"},
        {"TLS_1_3", "tls1.3"},
        {"OCSP_STATUS_GOOD", "good"},
        {"OCSP_STATUS_REVOKED", "revoked"},
        {"OCSP_STATUS_SERVER_FAILED", "server_failed"},
        {"OCSP_STATUS_UNKNOWN", "unknown"},
        {"OCSP_REASON_UNSPECIFIED", "unspecified"},
        {"OCSP_REASON_KEY_COMPROMISE", "key_compromise"},
        {"OCSP_REASON_CA_COMPROMISE", "ca_compromise"},
        {"OCSP_REASON_AFFILIATION_CHANGED", "affiliation_changed"},
        {"OCSP_REASON_SUPERSEDED", "superseded"},
        {"OCSP_REASON_CESSATION_OF_OPERATION", "cessation_of_operation"},
        {"OCSP_REASON_CERTIFICATE_HOLD", "certificate_hold"},
        {"OCSP_REASON_REMOVE_FROM_CRL", "remove_from_crl"},
        {"OCSP_REASON_PRIVILEGE_WITHDRAWN", "privilege_withdrawn"},
        {"OCSP_REASON_AA_COMPROMISE", "aa_compromise"},
    };
    for (const auto& [name, value] : k_constants) builder.value(name, js.string(value));
    return builder.build(js);
  }

 private:
  // The method names are static arrays because with_body takes its method as a template argument,
  // and a string literal cannot be one.
  static constexpr char k_post[] = "POST";
  static constexpr char k_put[] = "PUT";
  static constexpr char k_patch[] = "PATCH";
  static constexpr char k_delete[] = "DELETE";
  static constexpr char k_options[] = "OPTIONS";

  template <bool Head>
  base::Result<v8::Local<v8::Value>> get_or_head(JsLock& js, const Arguments& arguments) {
    const char* name = Head ? "head" : "get";
    // Extra arguments only cause a warning and are then ignored. In get(url, null, params) the
    // null is taken as the params and the third argument is not used. Without a state there is no
    // logger either, and run_request below reports the init context error.
    if (arguments.count() > 2 && m_vu.state() != nullptr && m_vu.state()->logger != nullptr) {
      m_vu.state()->logger->warning(
          base::format_message("http.%s only accepts a url and a params argument (2 arguments), but %d were given",
                               name, arguments.count()));
    }
    return run_request(js, Head ? "HEAD" : "GET", arguments.at(0), v8::Undefined(js.isolate), arguments.at(1));
  }
  template <const char* Method>
  base::Result<v8::Local<v8::Value>> with_body(JsLock& js, const Arguments& arguments) {
    return run_request(js, Method, arguments.at(0), arguments.at(1), arguments.at(2));
  }
  base::Result<v8::Local<v8::Value>> request(JsLock& js, const Arguments& arguments) {
    // The method is the first argument here, so URL, body and params each sit one place later than
    // in the functions named after a method.
    return run_request(js, js.text(arguments.at(0)), arguments.at(1), arguments.at(2), arguments.at(3));
  }

  base::Result<v8::Local<v8::Value>> run_request(JsLock& js, std::string method, v8::Local<v8::Value> url,
                                                 v8::Local<v8::Value> body, v8::Local<v8::Value> params);
  base::Result<v8::Local<v8::Value>> async_request(JsLock& js, const Arguments& arguments);
  base::Result<v8::Local<v8::Value>> batch(JsLock& js, const Arguments& arguments);
  base::Status set_response_callback(JsLock& js, const Arguments& arguments);

  base::Result<std::shared_ptr<FileData>> file(JsLock& js, v8::Local<v8::Value> data,
                                               std::optional<std::string> filename,
                                               std::optional<std::string> content_type) {
    // Needs no VU state, so unlike the sending functions it also works in the init context.
    return make_file_data(js, m_clock, data, std::move(filename), std::move(content_type));
  }
  base::Result<std::shared_ptr<ScriptCookieJar>> cookie_jar(JsLock&) {
    VuState* state = m_vu.state();
    if (state == nullptr) return base::fail(InitContextError(std::string(k_init_jar)));
    // Each call makes a new script object around the jar that vu_jar gives.
    return std::make_shared<ScriptCookieJar>(vu_jar(*state));
  }

  // The VU's jar, shared with its WebSocket handshakes.
  static const std::shared_ptr<vexa::http::CookieJar>& vu_jar(VuState& state) { return vu_cookie_jar(state); }

  // The request as the arguments describe it; on failure the script exception is pending (when
  // `threw`) or the failure is returned for the parse-error rule.
  std::expected<HttpRequest, net::NetworkError> parse(JsLock& js, VuState& state, std::string method,
                                                      v8::Local<v8::Value> url, v8::Local<v8::Value> body,
                                                      v8::Local<v8::Value> params, bool& threw) {
    RequestDefaults defaults;
    defaults.options = &state.options;
    // The tags are cloned inside the callback, so the request keeps its own copy of them as they
    // stand at this moment.
    state.tags.modify([&](metrics::TagsAndMeta& current) { defaults.tags_and_meta = current.clone(); });
    defaults.vu_jar = vu_jar(state);
    defaults.response_callback = m_response_callback;
    defaults.context = m_vu.context();
    defaults.vu_id = state.vu_id;
    defaults.iteration = state.iteration;
    v8::TryCatch try_catch(js.isolate);
    auto parsed = parse_request(js, std::move(defaults), std::move(method), url, body, params);
    // Exceptions and terminations both count, and callers must look at threw before the returned
    // value. Without ReThrow the TryCatch would drop the exception at the end of this method, and
    // callers that report a pending exception would have none.
    threw = try_catch.HasCaught() || try_catch.HasTerminated();
    if (threw) try_catch.ReThrow();
    return parsed;
  }

  // A request that could not be parsed: its error when the test throws, else a warning and an
  // error response.
  base::Result<vexa::http::HttpResponse> parse_failure(VuState& state, const net::NetworkError& error) {
    if (state.options.throw_errors.value()) return base::fail(error.to_error());
    // Once the VU's context is done nothing is logged, but the error response is still returned.
    if (state.logger != nullptr && !m_vu.context().is_done()) {
      state.logger->warning("Request Failed", {{"error", error.message}});
    }
    return error_response(error);
  }

  // Returns a pointer the instance keeps owning. The first call creates the transport on the
  // fiber's io_context; a failed creation stores nothing, so the next call tries again.
  base::Result<vexa::http::HttpTransport*> transport(JsLock& js, VuState& state) {
    if (m_transport) {
      // "noVUConnectionReuse": an iteration starts on new connections. The VU's first request of an
      // iteration closes what the earlier ones left idle.
      if (state.iteration != m_connections_iteration && state.options.no_vu_connection_reuse.value()) {
        m_transport->close_idle_connections();
        // Recording the iteration limits the closing to once per iteration. With 3 stored, the
        // first request of iteration 4 closes the idle connections and stores 4, and the second
        // one finds 4 and reuses what is open.
        m_connections_iteration = state.iteration;
      }
      return m_transport.get();
    }
    // Has to come before VuFiber::of below, which is asked for the io_context of the current
    // fiber.
    if (js.isolate->GetData(k_vu_fiber_isolate_slot) == nullptr) {
      return base::fail("HTTP requests can only be made by a VU's script");
    }
    auto options = transport_options_for(state, m_network);
    if (!options) return base::fail(options.error());
    auto made = vexa::http::HttpTransport::create(VuFiber::of(js).io_context(), std::move(*options));
    if (!made) return base::fail(made.error());
    m_transport = std::move(*made);
    m_connections_iteration = state.iteration;
    return m_transport.get();
  }

  // Placeholder until the transport is created, which stores the real iteration.
  static constexpr std::int64_t k_no_iteration = -1;

  VU& m_vu;
  const base::Clock& m_clock;
  SharedNetwork& m_network;
  // The default client's rule; nothing after setResponseCallback(null).
  std::optional<vexa::http::ExpectedStatuses> m_response_callback = vexa::http::ExpectedStatuses::default_rule();
  // Null until the first request that parses; transport fills it.
  std::unique_ptr<vexa::http::HttpTransport> m_transport;
  // The iteration whose requests the transport's connections served last.
  std::int64_t m_connections_iteration = k_no_iteration;
};

// Sends one request and blocks only the script's fiber while it runs. A request that does not
// parse never reaches the transport: depending on the throw option it ends as an error or as an
// error response.
base::Result<v8::Local<v8::Value>> HttpInstance::run_request(JsLock& js, std::string method, v8::Local<v8::Value> url,
                                                             v8::Local<v8::Value> body, v8::Local<v8::Value> params) {
  VuState* state = m_vu.state();
  if (state == nullptr) return base::fail(InitContextError(std::string(k_init_request)));
  bool threw = false;
  auto request = parse(js, *state, std::move(method), url, body, params, threw);
  // Comes before the test of request, because a script exception has to go on as it is and must
  // not be turned into an error response.
  if (threw) return base::fail(exception_pending());
  if (!request) {
    auto response = parse_failure(*state, request.error());
    if (!response) return base::fail(response.error());
    return response_value(js, std::move(*response), this);
  }
  auto transport = this->transport(js, *state);
  if (!transport) return base::fail(transport.error());
  // Shared with the completion: a terminated park returns before the transfer ends.
  auto result = std::make_shared<std::optional<HttpResult>>();
  auto arm = [&](ParkToken token) {
    (*transport)->start(std::move(*request), [result, token = std::move(token)](HttpResult&& done) mutable {
      *result = std::move(done);
      // The result is stored before the resume, since the woken fiber reads it at once.
      std::move(token).resume();
    });
  };
  // A terminated park: the termination goes on, nothing is returned.
  if (park(js, arm) == ParkResult::terminated || !*result) return base::fail(exception_pending());
  // Three layers are unwrapped here: the shared pointer, the optional that is empty until
  // completion, and the expected that holds either a response or a network error.
  if (!**result) return base::fail((**result).error().to_error());
  return response_value(js, std::move(***result), this);
}

// Parses at once but does not wait for the transfer. Init context, event loop, script and
// transport errors are returned directly as failures of the call; only errors found after the
// promise exists go through it.
base::Result<v8::Local<v8::Value>> HttpInstance::async_request(JsLock& js, const Arguments& arguments) {
  VuState* state = m_vu.state();
  if (state == nullptr) return base::fail(InitContextError(std::string(k_init_request)));
  EventLoop* loop = EventLoop::from(js.context);
  if (loop == nullptr) return base::fail("asyncRequest needs the VU's event loop");
  bool threw = false;
  auto request = parse(js, *state, js.text(arguments.at(0)), arguments.at(1), arguments.at(2), arguments.at(3), threw);
  if (threw) return base::fail(exception_pending());
  // The placeholder error is never used: a request that did not parse returns before the transport
  // is dereferenced.
  base::Result<vexa::http::HttpTransport*> transport = base::fail("not started");
  if (request) {
    // Fetched before the promise is made, so a transport failure leaves no promise that nobody
    // settles.
    transport = this->transport(js, *state);
    if (!transport) return base::fail(transport.error());
  }
  PromiseSettlers settlers;
  auto promise = new_promise(js, *loop, &settlers);
  if (!promise) return base::fail(promise.error());
  const v8::Local<v8::Value> returned = *promise;

  ResponseClient* client = this;
  // Gets only the result and no JsLock, so it cannot build script values itself. It gives the
  // settlers functions that build them when they are called with a lock. The captured client is
  // this instance, which therefore has to live until the promise is settled.
  auto settle = [settlers, client](HttpResult result) {
    if (!result) {
      settlers.reject([message = result.error().message](JsLock& js) { return error_value(js, message); });
      return;
    }
    auto response = std::make_shared<vexa::http::HttpResponse>(std::move(*result));
    // Moves the response out when it runs, so the function is good for a single call.
    settlers.resolve([response, client](JsLock& js) -> v8::Local<v8::Value> {
      v8::Local<v8::Object> object;
      if (!make_response_object(js, std::move(*response), client).ToLocal(&object)) return v8::Undefined(js.isolate);
      return object;
    });
  };
  if (!request) {
    // The same rule as parse_failure, but through the promise: with the throw option it rejects,
    // otherwise it logs a warning and resolves with an error response.
    if (state->options.throw_errors.value()) {
      settle(std::unexpected(request.error()));
      return returned;
    }
    if (state->logger != nullptr && !m_vu.context().is_done()) {
      state->logger->warning("Request Failed", {{"error", request.error().message}});
    }
    settle(error_response(request.error()));
    return returned;
  }
  (*transport)->start(std::move(*request), std::move(settle));
  return returned;
}

// Works in stages: collect the keys, parse every element, send all requests together, then store
// each response under its element's key. Parsing is finished before sending starts, so one bad
// element means that no request goes out. An array argument gives an array and an object gives an
// object with the same keys.
base::Result<v8::Local<v8::Value>> HttpInstance::batch(JsLock& js, const Arguments& arguments) {
  VuState* state = m_vu.state();
  if (state == nullptr) return base::fail(InitContextError(std::string(k_init_batch)));
  if (!arguments.given(0)) return base::fail("no argument was provided to http.batch()");
  if (arguments.count() > 1) return base::fail("http.batch() accepts only an array or an object of requests");
  v8::Local<v8::Value> requests = arguments.at(0);
  if (!requests->IsObject() || requests->IsFunction()) {
    return base::fail(base::format_message("invalid http.batch() argument type %T", js_type_name(requests)));
  }
  const bool is_array = requests->IsArray();
  auto source = requests.As<v8::Object>();
  v8::Local<v8::Array> keys;
  if (is_array) {
    // An array's keys are made by hand as 0 to length - 1, so holes are visited as well and extra
    // named properties are not.
    const std::uint32_t length = source.As<v8::Array>()->Length();
    keys = v8::Array::New(js.isolate, static_cast<int>(length));
    for (std::uint32_t index = 0; index < length; ++index) {
      if (!keys->Set(js.context, index, v8::Integer::NewFromUnsigned(js.isolate, index)).FromMaybe(false)) {
        return base::fail(exception_pending());
      }
    }
  } else if (!source->GetOwnPropertyNames(js.context).ToLocal(&keys)) {
    return base::fail(exception_pending());
  }
  v8::Local<v8::Object> results =
      is_array ? v8::Local<v8::Object>(v8::Array::New(js.isolate, static_cast<int>(keys->Length())))
               : v8::Object::New(js.isolate);
  // Every slot starts as null, so a batch of three that stops at its second element returns an
  // empty response, an error response and null. An object result simply lacks the later keys.
  if (is_array) {
    for (std::uint32_t index = 0; index < keys->Length(); ++index) {
      if (!results->Set(js.context, index, v8::Null(js.isolate)).FromMaybe(false)) {
        return base::fail(exception_pending());
      }
    }
  }

  std::vector<BatchEntry> entries;
  entries.reserve(keys->Length());
  for (std::uint32_t index = 0; index < keys->Length(); ++index) {
    v8::Local<v8::Value> key;
    v8::Local<v8::Value> element;
    // Both reads can run script code through a getter or proxy, so either may end with a pending
    // exception.
    if (!keys->Get(js.context, index).ToLocal(&key) || !source->Get(js.context, key).ToLocal(&element)) {
      return base::fail(exception_pending());
    }

    std::optional<net::NetworkError> invalid;
    // These defaults serve an element that is the URL itself, such as a string or a ScriptUrl: a
    // GET without body or params. The array and object forms below replace them.
    std::string method = "GET";
    v8::Local<v8::Value> url = element;
    v8::Local<v8::Value> body = v8::Undefined(js.isolate);
    v8::Local<v8::Value> params = v8::Undefined(js.isolate);
    auto fail_with = [&](std::string message) {
      invalid = net::NetworkError{net::NetworkErrorCode::none, message, message};
    };
    if (element->IsArray()) {
      auto parts = element.As<v8::Array>();
      v8::Local<v8::Value> part[4];
      // All four places are read whatever the length. In ["GET", url] the last two come back
      // undefined, which means no body and no params.
      for (std::uint32_t at = 0; at < 4; ++at) {
        if (!parts->Get(js.context, at).ToLocal(&part[at])) return base::fail(exception_pending());
      }
      if (parts->Length() < 2) {
        fail_with(base::format_message("invalid batch request '%s'", source_text(js, element)));
      } else if (!part[0]->IsString()) {
        fail_with(base::format_message("invalid method type '%s'", source_text(js, part[0])));
      } else {
        method = js.text(part[0]);
        url = part[1];
        body = part[2];
        params = part[3];
      }
    } else if (element->IsObject() && unwrap<ScriptUrl>(js, element) == nullptr) {
      // A ScriptUrl is an object too, but it stands for a URL by itself, so the condition above
      // keeps it out of this branch.
      auto object = element.As<v8::Object>();
      v8::Local<v8::Value> given_method;
      bool has_url = false;
      if (!object->Has(js.context, js.string("url")).To(&has_url) ||
          !object->Get(js.context, js.string("url")).ToLocal(&url) ||
          !object->Get(js.context, js.string("method")).ToLocal(&given_method) ||
          !object->Get(js.context, js.string("body")).ToLocal(&body) ||
          !object->Get(js.context, js.string("params")).ToLocal(&params)) {
        return base::fail(exception_pending());
      }
      // Has tells a missing url key from one that is present but undefined; only the missing key
      // gets this message, while the other goes on to parse.
      if (!has_url) {
        fail_with(base::format_message("batch request %s doesn't have a url key", js.text(key)));
      } else if (!given_method->IsUndefined() && !given_method->IsString()) {
        fail_with(base::format_message("invalid method type '%s'", source_text(js, given_method)));
      } else if (given_method->IsString()) {
        // Only the object form changes the method's case, so "get" becomes GET, and drops the body
        // of a method given as GET or HEAD. The array form passes both on as written.
        method = upper_case(js.text(given_method));
        if (method == "GET" || method == "HEAD") body = v8::Undefined(js.isolate);
      }
    }

    if (!invalid) {
      bool threw = false;
      auto request = parse(js, *state, method, url, body, params, threw);
      if (threw) return base::fail(exception_pending());
      if (request) {
        entries.push_back(BatchEntry{key, std::move(*request)});
        continue;
      }
      // From here on a failed parse and a malformed element are handled alike.
      invalid = request.error();
    }
    // The first request that cannot be parsed stops the batch before anything is sent: the slots
    // before it hold empty responses, the later ones nothing.
    for (const BatchEntry& prepared : entries) {
      v8::Local<v8::Object> empty;
      if (!make_response_object(js, error_response(net::NetworkError{}), this).ToLocal(&empty) ||
          !results->Set(js.context, prepared.key, empty).FromMaybe(false)) {
        return base::fail(exception_pending());
      }
    }
    v8::Local<v8::Object> failed;
    if (!make_response_object(js, error_response(*invalid), this).ToLocal(&failed) ||
        !results->Set(js.context, key, failed).FromMaybe(false)) {
      return base::fail(exception_pending());
    }
    // With the throw option the results filled in above are dropped and the script gets the error
    // instead.
    if (state->options.throw_errors.value()) return base::fail(invalid->to_error());
    if (state->logger != nullptr && !m_vu.context().is_done()) {
      state->logger->warning("A batch request failed", {{"error", invalid->message}});
    }
    return v8::Local<v8::Value>(results);
  }

  // With no worker allowed, a batch would wait for results that never come.
  const std::int64_t parallel = state->options.batch.value();
  const std::int64_t per_host = state->options.batch_per_host.value();
  if (parallel < 1) {
    return base::fail(base::format_message(
        "the batch option must be at least 1 for http.batch() to send anything, but it is %d", parallel));
  }
  if (per_host < 0) {
    return base::fail(
        base::format_message("the batchPerHost option must be 0 (no limit) or more, but it is %d", per_host));
  }
  // Comes after the limit checks, so an empty batch still reports a bad option. Otherwise it
  // returns an empty array or object without creating a transport.
  if (entries.empty()) return v8::Local<v8::Value>(results);
  auto transport = this->transport(js, *state);
  if (!transport) return base::fail(transport.error());
  std::vector<HttpRequest> to_send;
  to_send.reserve(entries.size());
  // Only the requests move out. The keys stay in entries, where they are needed again once the
  // responses are in.
  for (auto& entry : entries) to_send.push_back(std::move(entry.request));
  // Shared with the completion for the same reason as in run_request: a terminated park may leave
  // this method while the transfers are still running.
  auto done = std::make_shared<std::optional<std::vector<HttpResult>>>();
  auto arm = [&](ParkToken token) {
    (*transport)
        ->start_batch(std::move(to_send), vexa::http::BatchLimits{parallel, per_host},
                      [done, token = std::move(token)](std::vector<HttpResult> results) mutable {
                        *done = std::move(results);
                        std::move(token).resume();
                      });
  };
  if (park(js, arm) == ParkResult::terminated || !*done) return base::fail(exception_pending());
  std::vector<HttpResult>& finished = **done;
  // One failed request fails the whole call, and the other responses are dropped. Checking all of
  // them first also guarantees that the loop below dereferences only results that hold a response.
  for (auto& result : finished) {
    if (!result) return base::fail(result.error().to_error());
  }
  // Responses are matched to keys by position, which relies on start_batch giving results in the
  // order of to_send: finished[1] goes to the key of entries[1].
  for (std::size_t index = 0; index < finished.size() && index < entries.size(); ++index) {
    v8::Local<v8::Object> object;
    if (!make_response_object(js, std::move(*finished[index]), this).ToLocal(&object) ||
        !results->Set(js.context, entries[index].key, object).FromMaybe(false)) {
      return base::fail(exception_pending());
    }
  }
  return v8::Local<v8::Value>(results);
}

// Null or undefined clears the rule, and an unsupported value fails and leaves the previous rule
// in place. No VU state is needed, so a script can set the rule in the init context.
base::Status HttpInstance::set_response_callback(JsLock& js, const Arguments& arguments) {
  v8::Local<v8::Value> value = arguments.at(0);
  if (value->IsNullOrUndefined()) {
    m_response_callback.reset();
    return {};
  }
  if (const ExpectedStatusesValue* rule = unwrap<ExpectedStatusesValue>(js, value)) {
    // The rule is copied, so it stays valid after the script object that carried it is collected.
    m_response_callback = rule->rule();
    return {};
  }
  return base::fail("unsupported argument, expected http.expectedStatuses");
}

}  // namespace

// The init environment is handed to the shared network before the instance exists, and so before
// any transport options are made from that network. The instance refers to this module's clock and
// network, so the module has to outlive it.
std::unique_ptr<Instance> HttpModule::new_module_instance(JsLock&, VU& vu) {
  m_network.remember_key_log(vu.init_environment());
  return std::make_unique<HttpInstance>(vu, m_clock, m_network);
}

}  // namespace vexa::js::modules
