/*
 * Gives scripts a response object backed by a host-side HttpResponse. make_response_object() moves
 * the response into a wrapped ScriptResponse, and the lazy properties that bind() installs turn
 * one field into a script value when it is first read. The json and html methods parse the body
 * and keep the parsed form for later calls. submitForm and clickLink search that same parsed
 * document, resolve their target against the response's URL and send the new request through the
 * ResponseClient. Where script code throws along the way, the methods return exception_pending()
 * as their error.
 */
#include "js/modules/http/script_response.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/message_format.h"
#include "http/request_record.h"
#include "js/modules/html/form_values.h"
#include "js/modules/html/html_node.h"
#include "js/modules/html/selection.h"
#include "js/modules/html/selector_matcher.h"
#include "js/modules/html/selector_parser.h"
#include "js/modules/html/url_reference.h"
#include "js/modules/http/form_body.h"
#include "js/modules/http/json_script_value.h"
#include "js/modules/http/json_selector.h"
#include "js/modules/http/json_syntax_error.h"

namespace vexa::js::modules::http {

namespace {

// These two messages are for an absent body. An empty body is present and goes on to the parser.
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

// CreateDataProperty defines an own property without running setters or consulting the prototype,
// so names taken from the network, such as a header called __proto__, end up as ordinary entries.
// The result is false both when the property is refused and when the engine reports an exception.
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

// A name maps to an array even when it has one cookie, because several cookies can share a name,
// for example with different paths.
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
  // Request headers keep their values apart, one array per name, unlike the response headers,
  // which headers_value() gives as one joined string per name.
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
  // The cookies are read back out of the recorded Cookie header, so they show what the request
  // record carries and not the present state of a jar.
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

// An absent body becomes null, a binary one an ArrayBuffer holding its own copy of the bytes, and
// the rest a string. The copy means script writes to the buffer don't reach the host's body.
v8::Local<v8::Value> body_value(JsLock& js, const vexa::http::HttpResponse& response) {
  if (!response.body) return v8::Null(js.isolate);
  if (response.response_type == vexa::http::ResponseType::binary) {
    auto buffer = v8::ArrayBuffer::New(js.isolate, response.body->size());
    // An empty buffer may have no storage behind it, and memcpy must not be given a null pointer
    // even for zero bytes.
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
  // A plain function pointer keeps the table constexpr, so a maker can't capture anything and
  // works from its two arguments alone.
  v8::Local<v8::Value> (*make)(JsLock& js, const vexa::http::HttpResponse& response);
};

using Response = vexa::http::HttpResponse;
// A row's position is its identity: bind() stores the index with the property and
// read_response_field() uses it to find the maker. Lambdas that build an object spell out their
// return type, since otherwise they would return Local<Object> and not convert to the pointer
// type.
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
  // If the holder wraps no ScriptResponse, no return value is set and the read gives undefined.
  ScriptResponse* response = unwrap<ScriptResponse>(js, info.Holder());
  if (response == nullptr) return;
  // This is the row index that bind() attached to the property.
  const auto index = static_cast<std::size_t>(info.Data().As<v8::Uint32>()->Value());
  info.GetReturnValue().Set(k_response_fields[index].make(js, response->response()));
}

// The whole body parsed is kept on the response object itself, so a second json() call gives the
// same value without parsing again (and the host object holds no script handle).
v8::Local<v8::Private> json_cache_key(JsLock& js) {
  // ForApi looks the key up by name in the isolate, so each call yields the same private symbol
  // without a handle being stored. Scripts can't see or list a private property.
  return v8::Private::ForApi(js.isolate, key(js, "vexa.http.response.json"));
}

}  // namespace

// With a selector, the body is parsed on the host side and only the picked part becomes a script
// value; without one, the engine parses the whole body. The two also differ on bad input: an
// invalid body gives undefined when a selector is given and an error when it isn't.
base::Result<v8::Local<v8::Value>> ScriptResponse::json(JsLock& js, const Arguments& arguments) {
  if (!body()) return base::fail(std::string(k_null_json_body));
  if (!arguments.at(0)->IsUndefined()) {
    const std::string selector = js.text(arguments.at(0));
    const base::OrderedJson* document = validated_json();
    if (document == nullptr) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
    auto picked = select_json(*document, selector);
    // A selector that finds nothing is not an error; the script gets undefined, just as it does
    // for an invalid body.
    if (!picked) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
    v8::Local<v8::Value> value;
    // Picked values are converted anew on each call, so changing one doesn't affect the next
    // call's result.
    if (!json_to_script_value(js, *picked).ToLocal(&value)) return base::fail(exception_pending());
    return value;
  }
  v8::Local<v8::Object> holder = arguments.holder();
  v8::Local<v8::Value> cached;
  if (!holder->GetPrivate(js.context, json_cache_key(js)).ToLocal(&cached)) return base::fail(exception_pending());
  // A private property that was never set reads as undefined, and JSON has no undefined, so this
  // test can't mistake a cached null or false for a missing entry. Since the cached value itself
  // is returned, changes a script makes to it show up in later json() calls.
  if (!cached->IsUndefined()) return cached;
  v8::Local<v8::Value> parsed;
  {
    // Catching the engine's syntax error here lets the function replace it with its own message
    // below.
    v8::TryCatch try_catch(js.isolate);
    if (!v8::JSON::Parse(js.context, js.string(*body())).ToLocal(&parsed)) {
      // A termination request is not a parse failure. Swallowing it would let a script that is
      // being stopped carry on, so it is rethrown and reported as pending.
      if (try_catch.HasTerminated() || !try_catch.CanContinue()) {
        try_catch.ReThrow();
        return base::fail(exception_pending());
      }
    }
  }
  // The engine's error went away with the TryCatch, so the body is examined again to describe the
  // mistake, with a general message when that yields no text.
  if (parsed.IsEmpty()) {
    std::string message = describe_json_syntax_error(*body());
    if (message.empty()) message = "cannot parse json: the body is not valid JSON";
    return base::fail(std::move(message));
  }
  (void)holder->SetPrivate(js.context, json_cache_key(js), parsed);
  return parsed;
}

// The body is parsed on first use and the document is then shared by html(), submit_form() and
// click_link(). A failed parse is not remembered, so the next call tries again.
base::Result<std::shared_ptr<const html::HtmlDocument>> ScriptResponse::html_document() {
  if (!body()) return base::fail(std::string(k_null_html_body));
  if (!m_document) {
    auto parsed = html::HtmlDocument::parse(*body());
    if (!parsed) return base::fail(parsed.error());
    m_document = std::move(*parsed);
  }
  return m_document;
}

namespace {

// The first element under the document that the selector text finds, or null.
base::Result<const GumboNode*> first_match(const html::HtmlDocument& document, const std::string& selector) {
  // A selector that doesn't compile is an error, while one that matches nothing succeeds with a
  // null node. Callers therefore check the result first and the pointer second.
  auto compiled = html::parse_selector(selector);
  if (!compiled) return base::fail(compiled.error());
  return html::select_first_descendant(document.root(), **compiled);
}

// The text of a script option, or the default when it is absent.
base::Result<std::string> option_text(JsLock& js, v8::Local<v8::Value> options, std::string_view name,
                                      std::string_view fallback) {
  if (!options->IsObject()) return std::string(fallback);
  v8::Local<v8::Value> value;
  // Reading the option can run a script getter, which may throw.
  if (!options.As<v8::Object>()->Get(js.context, js.string(name)).ToLocal(&value)) {
    return base::fail(exception_pending());
  }
  // An explicit null counts as absent too, but an empty string is kept and passed on as the
  // option's value.
  if (value->IsNullOrUndefined()) return std::string(fallback);
  return js.text(value);
}

// Unlike option_text(), this has no default: a missing option reads as undefined, and null is
// handed back as null.
base::Result<v8::Local<v8::Value>> option_value(JsLock& js, v8::Local<v8::Value> options, std::string_view name) {
  if (!options->IsObject()) return v8::Local<v8::Value>(v8::Undefined(js.isolate));
  v8::Local<v8::Value> value;
  if (!options.As<v8::Object>()->Get(js.context, js.string(name)).ToLocal(&value)) {
    return base::fail(exception_pending());
  }
  return value;
}

// The URL without its query and fragment, with the pairs as its new query.
std::string with_query(const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  // When the URL has neither mark, find_first_of gives npos and the whole text is kept. For
  // example, "/search?x=1#top" with the pair q=2 becomes "/search?q=2", and with no pairs
  // "/search".
  std::string base = url.substr(0, url.find_first_of("?#"));
  const std::string query = encode_url_form(pairs).content;
  if (!query.empty()) base += "?" + query;
  return base;
}

}  // namespace

base::Result<v8::Local<v8::Value>> ScriptResponse::html(JsLock& js, const Arguments& arguments) {
  auto document = html_document();
  if (!document) return base::fail(document.error());
  auto selection = html::document_selection(*document, url());
  // Passing undefined is the same as passing no selector: the script gets the selection for the
  // whole document.
  if (arguments.given(0) && !arguments.at(0)->IsUndefined()) {
    auto compiled = html::parse_selector(js.text(arguments.at(0)));
    if (!compiled) return base::fail(compiled.error());
    selection = selection->derive(html::select_descendants((*document)->root(), **compiled));
  }
  v8::Local<v8::Object> object;
  if (!wrap(js, std::move(selection)).ToLocal(&object)) return base::fail(exception_pending());
  return v8::Local<v8::Value>(object);
}

// Pairs are built up in layers: the form's own fields, then the submit control, then the script's
// fields, which override both. A GET form sends them as the query and other methods send them as
// the body. The options are read before the document is parsed, so a throwing getter ends the call
// early.
base::Result<v8::Local<v8::Value>> ScriptResponse::submit_form(JsLock& js, const Arguments& arguments) {
  const v8::Local<v8::Value> options = arguments.at(0);
  auto form_selector = option_text(js, options, "formSelector", "form");
  if (!form_selector) return base::fail(form_selector.error());
  auto submit_selector = option_text(js, options, "submitSelector", "[type=\"submit\"]");
  if (!submit_selector) return base::fail(submit_selector.error());
  auto fields = option_value(js, options, "fields");
  if (!fields) return base::fail(fields.error());
  auto params = option_value(js, options, "params");
  if (!params) return base::fail(params.error());
  auto document = html_document();
  if (!document) return base::fail(document.error());

  auto form = first_match(**document, *form_selector);
  if (!form) return base::fail(form.error());
  if (*form == nullptr) {
    return base::fail(base::format_message("no form found for selector '%s' in response '%s'", *form_selector, url()));
  }
  // A form without a method attribute is sent as GET. The loop below raises only ASCII letters,
  // independent of locale, so "post" becomes "POST" and the comparison with "GET" further down
  // works for any spelling.
  std::string method(html::attribute(*form, "method").value_or("GET"));
  for (char& character : method)
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 32);
  // A missing action becomes an empty reference, which by URL rules points back at the page
  // itself.
  const std::string action(html::attribute(*form, "action").value_or(""));
  auto resolved = html::resolve_reference(url(), action);
  // If the reference can't be resolved, the attribute's raw text is passed on as the target.
  const std::string target = resolved ? resolved->href : action;

  // Every field keeps all its values: a checkbox group or a multiple select sends each one.
  auto pairs = html::form_pairs(html::form_fields(std::vector<const GumboNode*>{*form}));
  auto submit_compiled = html::parse_selector(*submit_selector);
  if (!submit_compiled) return base::fail(submit_compiled.error());
  // Only the first match inside the form counts, and it adds a pair only when it has both a name
  // and a value attribute. Finding no submit control is not an error.
  if (const GumboNode* submit = html::select_first_descendant(*form, **submit_compiled)) {
    auto name = html::attribute(submit, "name");
    auto value = html::attribute(submit, "value");
    if (name && value) pairs.emplace_back(*name, *value);
  }
  // Given fields replace every value of their name.
  if ((*fields)->IsObject()) {
    v8::Local<v8::Array> names;
    auto given = (*fields).As<v8::Object>();
    if (!given->GetOwnPropertyNames(js.context).ToLocal(&names)) return base::fail(exception_pending());
    for (std::uint32_t index = 0; index < names->Length(); ++index) {
      v8::Local<v8::Value> name;
      v8::Local<v8::Value> value;
      if (!names->Get(js.context, index).ToLocal(&name) || !given->Get(js.context, name).ToLocal(&value)) {
        return base::fail(exception_pending());
      }
      const std::string key = js.text(name);
      // Old values go before new ones are appended, so overridden names move to the end: a=1, a=2,
      // b=3 with the field a set to 9 becomes b=3, a=9. An empty array adds nothing back and so
      // removes the field.
      std::erase_if(pairs, [&](const auto& pair) { return pair.first == key; });
      if (value->IsArray()) {
        auto list = value.As<v8::Array>();
        for (std::uint32_t at = 0; at < list->Length(); ++at) {
          v8::Local<v8::Value> element;
          if (!list->Get(js.context, at).ToLocal(&element)) return base::fail(exception_pending());
          pairs.emplace_back(key, js.text(element));
        }
      } else {
        pairs.emplace_back(key, js.text(value));
      }
    }
  }

  // The client is checked only once a request is ready, so selector and form errors are reported
  // first even for a response without a client.
  if (m_client == nullptr) return base::fail("this response cannot send requests");
  // Any query already in the action is dropped in favour of the form's pairs.
  if (method == "GET") {
    return m_client->send(js, method, js.string(with_query(target, pairs)), v8::Undefined(js.isolate), *params);
  }
  // The body is a form object: a name with several values becomes a list, one pair per value.
  auto body = v8::Object::New(js.isolate);
  // The map sorts by name, so this list remembers the order in which names first appeared.
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::string>> values;
  for (const auto& [name, value] : pairs) {
    auto& list = values[name];
    // A list still empty here means the name is new. The pairs a=1, b=2, a=3 leave names as a, b
    // and give a the values 1 and 3.
    if (list.empty()) names.push_back(name);
    list.push_back(value);
  }
  for (const std::string& name : names) {
    const auto& list = values[name];
    // A single value stays a plain string; only a repeated name becomes an array, as in a: ["1",
    // "3"], b: "2".
    v8::Local<v8::Value> value = js.string(list.front());
    if (list.size() > 1) {
      auto array = v8::Array::New(js.isolate, static_cast<int>(list.size()));
      for (std::uint32_t at = 0; at < list.size(); ++at) {
        if (!array->Set(js.context, at, js.string(list[at])).FromMaybe(false)) return base::fail(exception_pending());
      }
      value = array;
    }
    if (!body->CreateDataProperty(js.context, js.string(name), value).FromMaybe(false)) {
      return base::fail(exception_pending());
    }
  }
  return m_client->send(js, method, js.string(target), body, *params);
}

// Follows the first matching element with a GET request and no body, using its href resolved
// against the response's URL.
base::Result<v8::Local<v8::Value>> ScriptResponse::click_link(JsLock& js, const Arguments& arguments) {
  const v8::Local<v8::Value> options = arguments.at(0);
  auto selector = option_text(js, options, "selector", "a[href]");
  if (!selector) return base::fail(selector.error());
  auto params = option_value(js, options, "params");
  if (!params) return base::fail(params.error());
  auto document = html_document();
  if (!document) return base::fail(document.error());
  auto element = first_match(**document, *selector);
  if (!element) return base::fail(element.error());
  if (*element == nullptr) {
    return base::fail(base::format_message("no element found for selector '%s' in response '%s'", *selector, url()));
  }
  auto href = html::attribute(*element, "href");
  // The default selector already asks for an href, so this failure comes from a selector of the
  // script's own, such as "a" matching an anchor without one.
  if (!href) {
    return base::fail(
        base::format_message("no valid href attribute value found on element '%s' in response '%s'", *selector, url()));
  }
  auto resolved = html::resolve_reference(url(), *href);
  if (m_client == nullptr) return base::fail("this response cannot send requests");
  return m_client->send(js, "GET", js.string(resolved ? resolved->href : std::string(*href)), v8::Undefined(js.isolate),
                        *params);
}

// Gives the host-side parse of the body for selector lookups, or null when the body is absent or
// invalid. The pointer refers to m_json, so it must not outlive this response.
const base::OrderedJson* ScriptResponse::validated_json() {
  if (!m_validated && m_response.body) {
    // Set before the outcome is known, so an invalid body is parsed once and later calls return
    // null straight away.
    m_validated = true;
    // With exceptions turned off, the parser marks a failed result as discarded instead of
    // throwing.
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
      .method<&ScriptResponse::submit_form>("submitForm")
      .method<&ScriptResponse::click_link>("clickLink");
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
  // The body counts by capacity, which is what its allocation really holds, and not by its length.
  // Smaller parts such as cookies and timings are left out of the estimate.
  std::size_t bytes =
      sizeof(ScriptResponse) + (response.body ? response.body->capacity() : 0) + response.request.body.size();
  for (const vexa::http::HeaderList* headers : {&response.headers, &response.request.headers}) {
    for (const vexa::http::HeaderField& field : headers->fields())
      bytes += sizeof(field) + field.name.size() + field.value.size();
  }
  return bytes;
}
}  // namespace

// Takes over the response and returns an empty handle when wrapping or the early body read fails.
// The client is a plain pointer that this object doesn't own; it may be null, in which case
// submitForm and clickLink fail.
v8::MaybeLocal<v8::Object> make_response_object(JsLock& js, vexa::http::HttpResponse&& response,
                                                ResponseClient* client) {
  // Both sizes are taken before the response is moved into the ScriptResponse below, after which
  // its body can't be relied on.
  const std::size_t body_bytes = response.body ? response.body->size() : 0;
  // The limit is inclusive: a body of 4096 bytes is converted at once, one of 4095 waits for its
  // first read.
  const bool large_body = body_bytes >= k_eager_body_bytes;
  // The engine sees only a small object; told what it keeps alive, it collects dropped responses
  // in time even when a script allocates little else.
  const std::size_t host_bytes = host_bytes_of(response);
  v8::Local<v8::Object> object;
  if (!wrap(js, std::make_shared<ScriptResponse>(std::move(response), client), host_bytes).ToLocal(&object)) return {};
  // A large body is also made a script value at once: its size then counts toward the engine's next
  // young-generation collection, which frees discarded responses (and their host copies) in time.
  // Left lazy, a loop of large responses would pile up host memory between rare collections.
  if (large_body && object->Get(js.context, js.string("body")).IsEmpty()) return {};
  return object;
}

// The body is present but empty, so json() and html() get past their null-body checks. Fields not
// set here keep the defaults of HttpResponse, and scripts tell the failure from error and
// error_code.
vexa::http::HttpResponse error_response(const net::NetworkError& error) {
  vexa::http::HttpResponse response;
  response.body = std::string();
  response.error = error.message;
  response.error_code = net::to_number(error.code);
  return response;
}

}  // namespace vexa::js::modules::http
