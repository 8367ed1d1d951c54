#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "http/http_response.h"
#include "js/binding.h"

namespace vexa::js::modules::http {

// What a response object keeps on the host side for its methods: the body bytes (whatever the
// response type), the final URL, and the parsed body once a selector needed it. The script-visible
// fields ("status", "headers", "body"...) are plain properties of the object itself.
class ScriptResponse {
 public:
  ScriptResponse(std::optional<std::string> body, std::string url) : m_body(std::move(body)), m_url(std::move(url)) {}

  const std::optional<std::string>& body() const { return m_body; }
  const std::string& url() const { return m_url; }
  // The parsed body for selectors: parsed once, nothing when the body is not JSON.
  const base::OrderedJson* validated_json();

  static void bind(ClassBuilder<ScriptResponse>& builder);

 private:
  std::optional<std::string> m_body;
  std::string m_url;
  bool m_validated = false;
  std::optional<base::OrderedJson> m_json;
};

// The script's response object for a finished request. A body of response type "binary" becomes
// an ArrayBuffer, "text" a string, an absent body null. Empty when the engine is terminating.
v8::MaybeLocal<v8::Object> make_response_object(JsLock& js, vexa::http::HttpResponse response);

// The response of a request that could not be parsed: empty headers, cookies and body, with the
// error's message and code.
vexa::http::HttpResponse error_response(const net::VexaError& error);

}  // namespace vexa::js::modules::http
