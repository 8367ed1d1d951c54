#include "js/modules/http/url_template.h"

#include "base/message_format.h"

namespace vexa::js::modules::http {

namespace {

void make_url(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() == 0 || !info[0]->IsArray()) {
    throw_type_error(js, "http.url must be used as a template tag: http.url`https://host/${id}`");
    return;
  }
  auto parts = info[0].As<v8::Array>();
  std::string text;
  std::string name;
  for (std::uint32_t index = 0; index < parts->Length(); ++index) {
    v8::Local<v8::Value> part;
    if (!parts->Get(js.context, index).ToLocal(&part)) return;
    const std::string literal = js.text(part);
    text += literal;
    name += literal;
    if (index + 1 < parts->Length()) {
      const int value_index = static_cast<int>(index) + 1;
      v8::Local<v8::String> value;
      if (value_index < info.Length() && !info[value_index]->ToString(js.context).ToLocal(&value)) return;
      if (value_index < info.Length()) text += js.text(value);
      name += "${}";
    }
  }
  auto url = vexa::http::make_request_url(std::move(text), std::move(name));
  if (!url) {
    throw_error(js, url.error().to_error());
    return;
  }
  v8::Local<v8::Object> object;
  if (wrap(js, std::make_shared<ScriptUrl>(std::move(*url))).ToLocal(&object)) info.GetReturnValue().Set(object);
}

}  // namespace

void url_template_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  binding_detail::run_guarded(info, &make_url);
}

std::expected<vexa::http::RequestUrl, net::NetworkError> to_request_url(JsLock& js, v8::Local<v8::Value> value) {
  if (value->IsString()) return vexa::http::make_request_url(js.text(value));
  if (const ScriptUrl* url = unwrap<ScriptUrl>(js, value)) return url->request_url();
  const std::string message = base::format_message("%s: '#%v'", "invalid URL", js.text(value));
  return std::unexpected(net::NetworkError{net::NetworkErrorCode::invalid_url, message, message});
}

}  // namespace vexa::js::modules::http
