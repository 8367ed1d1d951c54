/*
 * Builds an HttpRequest from the arguments of a script call. Values from the run options and the
 * VU come first, then the body, then the params object, so a later source can replace what an
 * earlier one set. Reading script values can run getters and toString methods, so a step may fail
 * because the script threw. Helpers hand such failures up as errors, and the first one abandons
 * the whole request.
 */
#include "js/modules/http/request_parser.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/duration.h"
#include "base/message_format.h"
#include "js/engine/binding.h"
#include "js/engine/module_helpers.h"
#include "js/modules/http/expected_statuses_value.h"
#include "js/modules/http/file_data.h"
#include "js/modules/http/form_body.h"
#include "js/modules/http/script_cookie_jar.h"
#include "js/modules/http/url_template.h"

namespace vexa::js::modules::http {

namespace {

using Failure = std::unexpected<net::NetworkError>;

// The same message fills both text fields of the error, and the code stays `none`.
Failure failure(std::string message) {
  return Failure(net::NetworkError{net::NetworkErrorCode::none, message, message});
}
// For engine calls that come back empty. The error carries this fixed text, not the text of the
// script's exception.
Failure script_threw() { return failure("the script threw while the request was read"); }

std::string lower_case(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The own enumerable keys of an object with their values, in the object's order.
std::expected<std::vector<std::pair<std::string, v8::Local<v8::Value>>>, net::NetworkError> entries_of(
    JsLock& js, v8::Local<v8::Object> object) {
  v8::Local<v8::Array> keys;
  if (!object->GetOwnPropertyNames(js.context).ToLocal(&keys)) return script_threw();
  std::vector<std::pair<std::string, v8::Local<v8::Value>>> entries;
  entries.reserve(keys->Length());
  for (std::uint32_t index = 0; index < keys->Length(); ++index) {
    v8::Local<v8::Value> key;
    v8::Local<v8::Value> value;
    // Get runs getters and proxy traps, so each read can throw. The values are captured here once,
    // and callers work on this snapshot rather than reading the object again.
    if (!keys->Get(js.context, index).ToLocal(&key) || !object->Get(js.context, key).ToLocal(&value)) {
      return script_threw();
    }
    entries.emplace_back(js.text(key), value);
  }
  return entries;
}

// Follows the script's own String conversion: null becomes "null", an object's toString is called,
// and a symbol throws.
std::expected<std::string, net::NetworkError> text_of(JsLock& js, v8::Local<v8::Value> value) {
  v8::Local<v8::String> text;
  if (!value->ToString(js.context).ToLocal(&text)) return script_threw();
  return js.text(text);
}

// An object whose own properties are its content: built-in kinds with inner state (a date, a map,
// a pattern...) are not, and sending their (usually absent) properties as a form would be wrong.
bool is_plain_object(v8::Local<v8::Value> value) {
  // Instances of script classes pass this test as well, so their own fields are what gets sent.
  return value->IsObject() && !value->IsArray() && !value->IsFunction() && !value->IsArrayBuffer() &&
         !value->IsSharedArrayBuffer() && !value->IsArrayBufferView() && !value->IsStringObject() &&
         !value->IsNumberObject() && !value->IsBooleanObject() && !value->IsSymbolObject() &&
         !value->IsBigIntObject() && !value->IsDate() && !value->IsRegExp() && !value->IsMap() && !value->IsSet() &&
         !value->IsWeakMap() && !value->IsWeakSet() && !value->IsPromise() && !value->IsNativeError() &&
         !value->IsGeneratorObject() && !value->IsMapIterator() && !value->IsSetIterator();
}

// The body's type for the error: the constructor's name of an object ("Date", "Map"), else the
// value's kind.
std::string body_type_name(JsLock& js, v8::Local<v8::Value> body) {
  if (body->IsObject() && !body->IsArray() && !body->IsFunction() && !body->IsProxy()) {
    const std::string name = js.text(body.As<v8::Object>()->GetConstructorName());
    // An object whose constructor has no name falls through to the kind of value.
    if (!name.empty()) return name;
  }
  return std::string(js_type_name(body));
}

// An object body: multipart when any value is a file, else URL-encoded.
std::expected<FormBody, net::NetworkError> form_body(JsLock& js, v8::Local<v8::Object> object) {
  auto entries = entries_of(js, object);
  if (!entries) return Failure(entries.error());
  // A single file among the values switches the whole body to multipart, including its text
  // fields.
  const bool has_file = std::any_of(entries->begin(), entries->end(),
                                    [&](const auto& entry) { return unwrap<FileData>(js, entry.second) != nullptr; });
  if (!has_file) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : *entries) {
      // An array repeats its key: {a: [1, 2]} yields the pairs a=1 and a=2, and an empty array
      // yields none.
      if (value->IsArray()) {
        auto array = value.As<v8::Array>();
        // The length is read again on each pass because a toString run by text_of can resize the
        // array.
        for (std::uint32_t index = 0; index < array->Length(); ++index) {
          v8::Local<v8::Value> element;
          if (!array->Get(js.context, index).ToLocal(&element)) return script_threw();
          auto text = text_of(js, element);
          if (!text) return Failure(text.error());
          pairs.emplace_back(key, std::move(*text));
        }
        continue;
      }
      auto text = text_of(js, value);
      if (!text) return Failure(text.error());
      pairs.emplace_back(key, std::move(*text));
    }
    return encode_url_form(std::move(pairs));
  }
  // Field texts live here while the parts point at them.
  std::vector<std::string> texts;
  // The parts hold spans into these strings. Reserving for the largest possible count keeps
  // push_back from reallocating, which would move the strings and leave earlier spans dangling.
  texts.reserve(entries->size());
  std::vector<MultipartPart> parts;
  for (const auto& [key, value] : *entries) {
    if (const FileData* file = unwrap<FileData>(js, value)) {
      parts.push_back(MultipartPart{key, file->bytes(), true, file->filename(), file->content_type()});
      continue;
    }
    // Arrays are not spread here as they are in the URL-encoded branch: [1, 2] becomes one field
    // with the text "1,2".
    auto text = text_of(js, value);
    if (!text) return Failure(text.error());
    texts.push_back(std::move(*text));
    parts.push_back(MultipartPart{
        key,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(texts.back().data()), texts.back().size()),
        false,
        {},
        {}});
  }
  auto boundary = new_multipart_boundary();
  if (!boundary) return failure(boundary.error().message());
  return encode_multipart_form(parts, *boundary);
}

// No value means the request has no body, which differs from an empty string: that gives a body of
// zero bytes. Only an object body touches the request itself, through its Content-Type; strings
// and buffers leave the headers alone.
std::expected<std::optional<std::string>, net::NetworkError> body_bytes(JsLock& js, v8::Local<v8::Value> body,
                                                                        vexa::http::HttpRequest& request) {
  if (body.IsEmpty() || body->IsNullOrUndefined()) return std::nullopt;
  if (body->IsString() || body->IsArrayBuffer() || body->IsArrayBufferView()) {
    auto text = to_string(js, body);
    if (!text) return failure(text.error().message());
    return std::optional<std::string>(std::move(*text));
  }
  if (is_plain_object(body)) {
    auto form = form_body(js, body.As<v8::Object>());
    if (!form) return Failure(form.error());
    // This runs before the params are applied, so a Content-Type given in the script's headers is
    // set after this one.
    request.headers.set("Content-Type", std::move(form->content_type));
    return std::optional<std::string>(std::move(form->content));
  }
  // Arrays, functions, numbers, booleans and the built-in kinds refused by is_plain_object end up
  // here.
  return failure(base::format_message("unknown request body type %T", body_type_name(js, body)));
}

// A number counts milliseconds, so 1500 is one and a half seconds, and a string is read by
// base::parse_duration. Other kinds of value are refused, not converted.
std::expected<base::Duration, std::string> timeout_of(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsNumber()) {
    const double milliseconds = value.As<v8::Number>()->Value();
    // NaN and the infinities are refused before the cast, as they have no meaningful duration.
    if (!std::isfinite(milliseconds))
      return std::unexpected(base::format_message("'%v' is not a valid duration value", js.text(value)));
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double, std::milli>(milliseconds));
  }
  if (value->IsString()) {
    auto parsed = base::parse_duration(js.text(value));
    if (!parsed) return std::unexpected(parsed.error().message());
    return *parsed;
  }
  return std::unexpected(base::format_message("'%v' is not a valid duration value", js.text(value)));
}

// Accepts both {id: "x"} and {id: {value: "x", replace: true}}. A null or undefined entry is
// skipped, so a script can leave a cookie out without deleting its key.
base::Status apply_cookies(JsLock& js, vexa::http::HttpRequest& request, v8::Local<v8::Value> cookies) {
  return for_each_own_property(js, cookies, [&](std::string_view name, v8::Local<v8::Value> value) -> base::Status {
    if (value->IsNullOrUndefined()) return {};
    // These defaults stand when an object entry omits a field: without `value` the cookie is sent
    // empty, and without `replace` the flag is false.
    vexa::http::RequestCookie cookie{std::string(name), {}, false};
    if (value->IsObject()) {
      auto applied =
          for_each_own_property(js, value, [&](std::string_view key, v8::Local<v8::Value> field) -> base::Status {
            // Field names are matched without regard to case, so "Value" and "REPLACE" work too;
            // other fields are ignored.
            const std::string lowered = lower_case(std::string(key));
            if (lowered == "value") cookie.value = js.text(field);
            if (lowered == "replace") cookie.replace = field->BooleanValue(js.isolate);
            return {};
          });
      if (!applied) return applied;
    } else {
      cookie.value = js.text(value);
    }
    // Keeps one cookie per name. A later entry overwrites the earlier one in its place, so the
    // order of the list does not change.
    auto existing = std::find_if(request.cookies.begin(), request.cookies.end(),
                                 [&](const auto& known) { return known.name == cookie.name; });
    if (existing != request.cookies.end()) {
      *existing = std::move(cookie);
    } else {
      request.cookies.push_back(std::move(cookie));
    }
    return {};
  });
}

// One params key; unknown keys are ignored.
std::expected<void, net::NetworkError> apply_param(JsLock& js, vexa::http::HttpRequest& request, std::string_view key,
                                                   v8::Local<v8::Value> value) {
  if (key == "headers") {
    auto applied =
        for_each_own_property(js, value, [&](std::string_view name, v8::Local<v8::Value> header) -> base::Status {
          auto text = text_of(js, header);
          if (!text) return base::fail(text.error().message);
          request.headers.set(vexa::http::canonical_header_name(name), std::move(*text));
          return {};
        });
    if (!applied) return failure(applied.error().message());
  } else if (key == "cookies") {
    if (auto applied = apply_cookies(js, request, value); !applied) return failure(applied.error().message());
  } else if (key == "jar") {
    // A value that is not a cookie jar is ignored, and the VU's jar, set earlier by parse_request,
    // remains in use.
    if (const ScriptCookieJar* jar = unwrap<ScriptCookieJar>(js, value)) request.cookie_jar = jar->jar();
  } else if (key == "auth") {
    request.auth = vexa::http::auth_scheme_from_text(js.text(value));
  } else if (key == "tags") {
    if (auto applied = apply_custom_user_tags(js, request.tags_and_meta, value); !applied) {
      return failure(base::format_message("invalid HTTP request metric tags: %w", applied.error()));
    }
  } else if (key == "throw") {
    // Script truthiness applies, so a non-empty string, even "false", turns this on.
    request.throw_on_failure = value->BooleanValue(js.isolate);
  } else if (key == "timeout") {
    auto timeout = timeout_of(js, value);
    if (!timeout) return failure(base::format_message("invalid timeout value: %w", base::Error(timeout.error())));
    request.timeout = *timeout;
  } else if (key == "redirects") {
    double redirects = 0;
    if (!value->NumberValue(js.context).To(&redirects)) return script_threw();
    // The fraction is dropped, so 2.9 allows 2 redirects. A value that is not a finite number,
    // such as undefined or "abc", becomes 0.
    request.max_redirects = std::isfinite(redirects) ? static_cast<std::int64_t>(redirects) : 0;
    // Marks the limit as given explicitly, even when it equals the default. parse_request sets the
    // same flag when the run options carry a limit.
    request.redirects_chosen = true;
  } else if (key == "compression") {
    // The list replaces earlier entries instead of adding to them, so an empty string leaves the
    // request uncompressed.
    request.compressions.clear();
    const std::string list = js.text(value);
    std::size_t start = 0;
    // For "gzip, br" the pieces start at 0 and 5; the next start is 9, past the size of 8, and
    // ends the loop. A start equal to the size is still valid for find and substr and gives an
    // empty piece, which is skipped.
    while (start <= list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(start, end - start);
      name.erase(0, name.find_first_not_of(" \t"));
      // For a blank piece the line above has already erased everything; find_last_not_of then
      // returns npos, and adding 1 wraps to 0, a valid position in an empty string.
      name.erase(name.find_last_not_of(" \t") + 1);
      if (!name.empty()) {
        auto compression = vexa::http::compression_type_from_name(name);
        if (!compression) {
          return failure(base::format_message("unknown compression algorithm %s, supported algorithms are %s", name,
                                              std::vector<std::string>{"gzip", "deflate", "zstd", "br"}));
        }
        request.compressions.push_back(*compression);
      }
      start = end + 1;
    }
  } else if (key == "responseType") {
    auto type = vexa::http::response_type_from_name(js.text(value));
    if (!type) return failure(type.error().message());
    request.response_type = *type;
  } else if (key == "responseCallback") {
    // Null removes the rule taken from the defaults for this request, whereas leaving the key out
    // keeps it.
    if (value->IsNull()) {
      request.expected_statuses.reset();
    } else if (const ExpectedStatusesValue* rule = unwrap<ExpectedStatusesValue>(js, value)) {
      request.expected_statuses = rule->rule();
    } else {
      return failure("unsupported responseCallback");
    }
  }
  return {};
}

}  // namespace

// The options pointer in `defaults` is dereferenced at once and must not be null. The URL is read
// first, so when several arguments are wrong its error is the one reported.
std::expected<vexa::http::HttpRequest, net::NetworkError> parse_request(JsLock& js, const RequestDefaults& defaults,
                                                                        std::string method, v8::Local<v8::Value> url,
                                                                        v8::Local<v8::Value> body,
                                                                        v8::Local<v8::Value> params) {
  const config::Options& options = *defaults.options;
  vexa::http::HttpRequest request;
  auto target = to_request_url(js, url);
  if (!target) return Failure(target.error());
  request.method = std::move(method);
  request.url = std::move(*target);
  request.throw_on_failure = options.throw_errors.value();
  request.max_redirects = options.max_redirects.value();
  // Records whether the limit was set in the options or is only their default value.
  request.redirects_chosen = options.max_redirects.valid();
  request.expected_statuses = defaults.response_callback;
  // The request gets its own copy because a `tags` param changes it; the VU's tags must stay the
  // same for later requests.
  request.tags_and_meta = defaults.tags_and_meta.clone();
  // This only picks the starting value: a `responseType` param overrides it for a single request.
  request.response_type =
      options.discard_response_bodies.value() ? vexa::http::ResponseType::none : vexa::http::ResponseType::text;
  request.context = defaults.context;
  request.vu_id = defaults.vu_id;
  request.iteration = defaults.iteration;

  auto bytes = body_bytes(js, body, request);
  if (!bytes) return Failure(bytes.error());
  request.body = std::move(*bytes);
  // Set ahead of the params so that a User-Agent in the script's headers is applied last. An empty
  // option adds no header here.
  if (!options.user_agent.value().empty()) request.headers.set("User-Agent", options.user_agent.value());
  request.cookie_jar = defaults.vu_jar;

  // An omitted, null or undefined params argument fails this test and leaves the defaults in
  // force, as does a plain string or number.
  if (!params.IsEmpty() && params->IsObject()) {
    auto entries = entries_of(js, params.As<v8::Object>());
    if (!entries) return Failure(entries.error());
    // Params take effect in the order of the object's keys. The first failure returns the error
    // alone, so the caller never receives a partly configured request.
    for (const auto& [key, value] : *entries) {
      if (auto applied = apply_param(js, request, key, value); !applied) return Failure(applied.error());
    }
  }
  return request;
}

}  // namespace vexa::js::modules::http
