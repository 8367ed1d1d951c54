#include "js/modules/http/script_response.h"

#include <cstring>

#include "http/request_record.h"
#include "js/modules/http/json_script_value.h"
#include "js/modules/http/json_selector.h"
#include "js/modules/http/json_syntax_error.h"

namespace vexa::js::modules::http {

namespace {

constexpr std::string_view k_null_json_body =
    "the body is null so we can't transform it to JSON - this likely was because of a request error getting the "
    "response";
constexpr std::string_view k_null_html_body =
    "the body is null so we can't transform it to HTML - this likely was because of a request error getting the "
    "response";

v8::Local<v8::String> key(JsLock& js, std::string_view name) { return js.internalized_string(name); }

v8::Local<v8::Value> text_value(JsLock& js, std::string_view text) { return js.string(text); }

// From this size on a response body becomes a script value as soon as the response object exists.
constexpr std::size_t k_eager_body_bytes = 4 * 1024;
v8::Local<v8::Value> number_value(JsLock& js, double number) { return v8::Number::New(js.isolate, number); }

bool put(JsLock& js, v8::Local<v8::Object> object, std::string_view name, v8::Local<v8::Value> value) {
  return object->CreateDataProperty(js.context, key(js, name), value).FromMaybe(false);
}

bool put_at(JsLock& js, v8::Local<v8::Array> array, std::uint32_t index, v8::Local<v8::Value> value) {
  return array->CreateDataProperty(js.context, index, value).FromMaybe(false);
}

v8::Local<v8::Object> timings_object(JsLock& js, const vexa::http::ResponseTimings& timings) {
  auto object = v8::Object::New(js.isolate);
  put(js, object, "duration", number_value(js, timings.duration));
  put(js, object, "blocked", number_value(js, timings.blocked));
  put(js, object, "looking_up", number_value(js, timings.looking_up));
  put(js, object, "connecting", number_value(js, timings.connecting));
  put(js, object, "tls_handshaking", number_value(js, timings.tls_handshaking));
  put(js, object, "sending", number_value(js, timings.sending));
  put(js, object, "waiting", number_value(js, timings.waiting));
  put(js, object, "receiving", number_value(js, timings.receiving));
  return object;
}

v8::Local<v8::Object> ocsp_object(JsLock& js, const vexa::http::OcspInfo& ocsp) {
  auto object = v8::Object::New(js.isolate);
  put(js, object, "produced_at", number_value(js, static_cast<double>(ocsp.produced_at)));
  put(js, object, "this_update", number_value(js, static_cast<double>(ocsp.this_update)));
  put(js, object, "next_update", number_value(js, static_cast<double>(ocsp.next_update)));
  put(js, object, "revoked_at", number_value(js, static_cast<double>(ocsp.revoked_at)));
  put(js, object, "revocation_reason", text_value(js, ocsp.revocation_reason));
  put(js, object, "status", text_value(js, ocsp.status));
  return object;
}

v8::Local<v8::Object> response_cookies_object(
    JsLock& js, const std::map<std::string, std::vector<vexa::http::ResponseCookie>>& cookies) {
  auto object = v8::Object::New(js.isolate);
  for (const auto& [name, list] : cookies) {
    auto array = v8::Array::New(js.isolate, static_cast<int>(list.size()));
    std::uint32_t index = 0;
    for (const auto& cookie : list) {
      auto entry = v8::Object::New(js.isolate);
      put(js, entry, "name", text_value(js, cookie.name));
      put(js, entry, "value", text_value(js, cookie.value));
      put(js, entry, "domain", text_value(js, cookie.domain));
      put(js, entry, "path", text_value(js, cookie.path));
      put(js, entry, "http_only", v8::Boolean::New(js.isolate, cookie.http_only));
      put(js, entry, "secure", v8::Boolean::New(js.isolate, cookie.secure));
      put(js, entry, "max_age", number_value(js, static_cast<double>(cookie.max_age)));
      put(js, entry, "expires", number_value(js, static_cast<double>(cookie.expires)));
      put_at(js, array, index++, entry);
    }
    put(js, object, name, array);
  }
  return object;
}

v8::Local<v8::Object> request_object(JsLock& js, const vexa::http::RequestRecord& request) {
  auto object = v8::Object::New(js.isolate);
  put(js, object, "method", text_value(js, request.method));
  put(js, object, "url", text_value(js, request.url));
  auto headers = v8::Object::New(js.isolate);
  for (const auto& [name, values] : vexa::http::header_table(request.headers)) {
    auto array = v8::Array::New(js.isolate, static_cast<int>(values.size()));
    for (std::uint32_t index = 0; index < values.size(); ++index) {
      put_at(js, array, index, text_value(js, values[index]));
    }
    put(js, headers, name, array);
  }
  put(js, object, "headers", headers);
  put(js, object, "body", text_value(js, request.body));
  auto cookies = v8::Object::New(js.isolate);
  for (const auto& [name, list] : vexa::http::cookies_of_header(request.headers.values("Cookie"))) {
    auto array = v8::Array::New(js.isolate, static_cast<int>(list.size()));
    std::uint32_t index = 0;
    for (const auto& cookie : list) {
      auto entry = v8::Object::New(js.isolate);
      put(js, entry, "name", text_value(js, cookie.name));
      put(js, entry, "value", text_value(js, cookie.value));
      put(js, entry, "replace", v8::Boolean::New(js.isolate, cookie.replace));
      put_at(js, array, index++, entry);
    }
    put(js, cookies, name, array);
  }
  put(js, object, "cookies", cookies);
  return object;
}

v8::Local<v8::Value> body_value(JsLock& js, const vexa::http::HttpResponse& response) {
  if (!response.body) return v8::Null(js.isolate);
  if (response.response_type == vexa::http::ResponseType::binary) {
    auto buffer = v8::ArrayBuffer::New(js.isolate, response.body->size());
    if (!response.body->empty())
      std::memcpy(buffer->GetBackingStore()->Data(), response.body->data(), response.body->size());
    return buffer;
  }
  return text_value(js, *response.body);
}

v8::Local<v8::Value> headers_value(JsLock& js, const vexa::http::HttpResponse& response) {
  auto headers = v8::Object::New(js.isolate);
  for (const auto& [name, value] : vexa::http::joined_header_table(response.headers))
    put(js, headers, name, text_value(js, value));
  return headers;
}

// The response's fields in the order a script enumerates them, each with how it becomes a value.
struct ResponseField {
  std::string_view name;
  v8::Local<v8::Value> (*make)(JsLock& js, const vexa::http::HttpResponse& response);
};

using Response = vexa::http::HttpResponse;
constexpr ResponseField k_response_fields[] = {
    {"remote_ip", [](JsLock& js, const Response& r) { return text_value(js, r.remote_ip); }},
    {"remote_port", [](JsLock& js, const Response& r) { return number_value(js, r.remote_port); }},
    {"url", [](JsLock& js, const Response& r) { return text_value(js, r.url); }},
    {"status", [](JsLock& js, const Response& r) { return number_value(js, r.status); }},
    {"status_text", [](JsLock& js, const Response& r) { return text_value(js, r.status_text); }},
    {"proto", [](JsLock& js, const Response& r) { return text_value(js, r.proto); }},
    {"headers", &headers_value},
    {"cookies",
     [](JsLock& js, const Response& r) -> v8::Local<v8::Value> { return response_cookies_object(js, r.cookies); }},
    {"body", &body_value},
    {"timings", [](JsLock& js, const Response& r) -> v8::Local<v8::Value> { return timings_object(js, r.timings); }},
    {"tls_version", [](JsLock& js, const Response& r) { return text_value(js, r.tls_version); }},
    {"tls_cipher_suite", [](JsLock& js, const Response& r) { return text_value(js, r.tls_cipher_suite); }},
    {"ocsp", [](JsLock& js, const Response& r) -> v8::Local<v8::Value> { return ocsp_object(js, r.ocsp); }},
    {"error", [](JsLock& js, const Response& r) { return text_value(js, r.error); }},
    {"error_code", [](JsLock& js, const Response& r) { return number_value(js, r.error_code); }},
    {"request", [](JsLock& js, const Response& r) -> v8::Local<v8::Value> { return request_object(js, r.request); }},
};

// The first read of a field: the engine keeps the value as a plain data property from then on.
void read_response_field(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
  JsLock js{info.GetIsolate(), info.GetIsolate()->GetCurrentContext()};
  ScriptResponse* response = unwrap<ScriptResponse>(js, info.Holder());
  if (response == nullptr) return;
  const auto index = static_cast<std::size_t>(info.Data().As<v8::Uint32>()->Value());
  info.GetReturnValue().Set(k_response_fields[index].make(js, response->response()));
}

// The whole body parsed is kept on the response object itself, so a second json() call gives the
// same value without parsing again (and the host object holds no script handle).
v8::Local<v8::Private> json_cache_key(JsLock& js) {
  return v8::Private::ForApi(js.isolate, key(js, "vexa.http.response.json"));
}

}  // namespace

base::Result<v8::Local<v8::Value>> ScriptResponse::json(JsLock& js, const Arguments& arguments) {
  if (!body()) return base::fail(std::string(k_null_json_body));
  if (!arguments.at(0)->IsUndefined()) {
    const std::string selector = js.text(arguments.at(0));
    const base::OrderedJson* document = validated_json();
    if (document == nullptr) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
    auto picked = select_json(*document, selector);
    if (!picked) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
    v8::Local<v8::Value> value;
    if (!json_to_script_value(js, *picked).ToLocal(&value)) return base::fail(exception_pending());
    return value;
  }
  v8::Local<v8::Object> holder = arguments.holder();
  v8::Local<v8::Value> cached;
  if (!holder->GetPrivate(js.context, json_cache_key(js)).ToLocal(&cached)) return base::fail(exception_pending());
  if (!cached->IsUndefined()) return cached;
  v8::Local<v8::Value> parsed;
  {
    v8::TryCatch try_catch(js.isolate);
    if (!v8::JSON::Parse(js.context, js.string(*body())).ToLocal(&parsed)) {
      if (try_catch.HasTerminated() || !try_catch.CanContinue()) {
        try_catch.ReThrow();
        return base::fail(exception_pending());
      }
    }
  }
  if (parsed.IsEmpty()) {
    std::string message = describe_json_syntax_error(*body());
    if (message.empty()) message = "cannot parse json: the body is not valid JSON";
    return base::fail(std::move(message));
  }
  (void)holder->SetPrivate(js.context, json_cache_key(js), parsed);
  return parsed;
}

// HTML access and the form and link helpers need the HTML document model, which this build does
// not have yet: a clear error instead of "not a function".
base::Status ScriptResponse::html(const Arguments&) {
  if (!body()) return base::fail(std::string(k_null_html_body));
  return base::fail("html(), submitForm() and clickLink() need the HTML module, which is not available yet");
}

const base::OrderedJson* ScriptResponse::validated_json() {
  if (!m_validated && m_response.body) {
    m_validated = true;
    auto parsed =
        base::OrderedJson::parse(m_response.body->begin(), m_response.body->end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) m_json = std::move(parsed);
  }
  return m_json ? &*m_json : nullptr;
}

void ScriptResponse::bind(ClassBuilder<ScriptResponse>& builder) {
  builder.name("Response")
      .method<&ScriptResponse::json>("json")
      .method<&ScriptResponse::html>("html")
      .method<&ScriptResponse::html>("submitForm")
      .method<&ScriptResponse::html>("clickLink");
  auto instance = builder.function_template()->InstanceTemplate();
  // The engine installs a template's lazy properties last-added first: adding them in reverse
  // gives scripts the fields in their documented order.
  for (auto index = static_cast<std::uint32_t>(std::size(k_response_fields)); index-- > 0;) {
    instance->SetLazyDataProperty(builder.key(k_response_fields[index].name), &read_response_field,
                                  v8::Integer::NewFromUnsigned(builder.isolate(), index));
  }
}

namespace {
// Roughly what a response keeps in host memory behind its small script object.
std::size_t host_bytes_of(const vexa::http::HttpResponse& response) {
  std::size_t bytes =
      sizeof(ScriptResponse) + (response.body ? response.body->capacity() : 0) + response.request.body.size();
  for (const vexa::http::HeaderList* headers : {&response.headers, &response.request.headers}) {
    for (const vexa::http::HeaderField& field : headers->fields())
      bytes += sizeof(field) + field.name.size() + field.value.size();
  }
  return bytes;
}
}  // namespace

v8::MaybeLocal<v8::Object> make_response_object(JsLock& js, vexa::http::HttpResponse&& response) {
  const std::size_t body_bytes = response.body ? response.body->size() : 0;
  const bool large_body = body_bytes >= k_eager_body_bytes;
  // The engine sees only a small object; told what it keeps alive, it collects dropped responses
  // in time even when a script allocates little else.
  const std::size_t host_bytes = host_bytes_of(response);
  v8::Local<v8::Object> object;
  if (!wrap(js, std::make_shared<ScriptResponse>(std::move(response)), host_bytes).ToLocal(&object)) return {};
  // A large body is also made a script value at once: its size then counts toward the engine's next
  // young-generation collection, which frees discarded responses (and their host copies) in time.
  // Left lazy, a loop of large responses would pile up host memory between rare collections.
  if (large_body && object->Get(js.context, js.string("body")).IsEmpty()) return {};
  return object;
}

vexa::http::HttpResponse error_response(const net::NetworkError& error) {
  vexa::http::HttpResponse response;
  response.body = std::string();
  response.error = error.message;
  response.error_code = net::to_number(error.code);
  return response;
}

}  // namespace vexa::js::modules::http
