#pragma once

#include <utility>

#include "http/http_request.h"
#include "js/engine/binding.h"

namespace vexa::js::modules::http {

// The script object http.url`...` gives: a request target whose name is its template.
class ScriptUrl {
 public:
  explicit ScriptUrl(vexa::http::RequestUrl url) : m_url(std::move(url)) {}
  const vexa::http::RequestUrl& request_url() const { return m_url; }

  // The masked URL: the text itself may hold credentials.
  const std::string& url() const { return m_url.clean; }
  const std::string& name() const { return m_url.name; }

  static void bind(ClassBuilder<ScriptUrl>& builder) {
    builder.name("URL").getter<&ScriptUrl::url>("url").getter<&ScriptUrl::name>("name");
  }

 private:
  vexa::http::RequestUrl m_url;
};

// http.url as a template tag: the URL from the literal parts and the values, the name from the
// literal parts with "${}" for each value. A URL that does not parse raises "invalid URL: ...".
base::Result<v8::Local<v8::Value>> url_template(JsLock& js, const Arguments& arguments);

// A request's URL argument: a text, or a ScriptUrl keeping its template name. Anything else fails
// with code 1020 "invalid URL: '#VALUE'".
std::expected<vexa::http::RequestUrl, net::NetworkError> to_request_url(JsLock& js, v8::Local<v8::Value> value);

}  // namespace vexa::js::modules::http
