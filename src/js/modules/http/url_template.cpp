/*
 * Turns what a script gives as a request target into a RequestUrl. url_template runs as the
 * template tag and returns a wrapped ScriptUrl; to_request_url later unwraps it, so the template's
 * name reaches the request, or parses a plain string.
 */
#include "js/modules/http/url_template.h"

#include "base/message_format.h"

namespace vexa::js::modules::http {

base::Result<v8::Local<v8::Value>> url_template(JsLock& js, const Arguments& arguments) {
  if (!arguments.at(0)->IsArray()) {
    // A wrong argument is a TypeError, which is then on its way.
    throw_type_error(js, "http.url must be used as a template tag: http.url`https://host/${id}`");
    return base::fail(exception_pending());
  }
  auto parts = arguments.at(0).As<v8::Array>();
  std::string text;
  std::string name;
  for (std::uint32_t index = 0; index < parts->Length(); ++index) {
    v8::Local<v8::Value> part;
    if (!parts->Get(js.context, index).ToLocal(&part)) return base::fail(exception_pending());
    const std::string literal = js.text(part);
    text += literal;
    name += literal;
    if (index + 1 < parts->Length()) {
      const int value_index = static_cast<int>(index) + 1;
      // A value that was not passed adds nothing to the text, yet the name still gets its "${}".
      if (arguments.given(value_index)) {
        v8::Local<v8::String> value;
        // ToString can run script code and throw, for example on a Symbol.
        if (!arguments.at(value_index)->ToString(js.context).ToLocal(&value)) return base::fail(exception_pending());
        text += js.text(value);
      }
      name += "${}";
    }
  }
  auto url = vexa::http::make_request_url(std::move(text), std::move(name));
  if (!url) return base::fail(url.error().to_error());
  v8::Local<v8::Object> object;
  if (!wrap(js, std::make_shared<ScriptUrl>(std::move(*url))).ToLocal(&object)) return base::fail(exception_pending());
  return v8::Local<v8::Value>(object);
}

std::expected<vexa::http::RequestUrl, net::NetworkError> to_request_url(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsString()) return vexa::http::make_request_url(js.text(value));
  if (const ScriptUrl* url = unwrap<ScriptUrl>(js, value)) return url->request_url();
  const std::string message = base::format_message("%s: '#%v'", "invalid URL", js.text(value));
  return std::unexpected(net::NetworkError{net::NetworkErrorCode::invalid_url, message, message});
}

}  // namespace vexa::js::modules::http
