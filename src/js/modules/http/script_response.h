#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "http/http_response.h"
#include "js/engine/binding.h"
#include "js/modules/html/html_document.h"
#include "js/modules/http/response_client.h"

namespace vexa::js::modules::http {

// What a response object keeps on the host side: the whole response, and the parsed body once a
// selector needed it. The script-visible fields ("status", "headers", "body"...) are data properties
// of the object itself, each turned into a script value the first time it is read: most scripts
// read two or three of them, and building all of them for every response was the largest cost of
// a request.
class ScriptResponse {
 public:
  ScriptResponse(vexa::http::HttpResponse&& response, ResponseClient* client)
      : m_response(std::move(response)), m_client(client) {}

  const vexa::http::HttpResponse& response() const { return m_response; }
  const std::optional<std::string>& body() const { return m_response.body; }
  const std::string& url() const { return m_response.url; }
  // The parsed body for selectors: parsed once, nothing when the body is not JSON.
  const base::OrderedJson* validated_json();

  // json(): the whole body parsed, kept on the script object for later calls; json(selector): the
  // selected part, undefined when the body is not JSON or the selector finds nothing.
  base::Result<v8::Local<v8::Value>> json(JsLock& js, const Arguments& arguments);
  // html(): the body parsed as an HTML document (once), as a Selection remembering the response
  // URL; html(selector): the part the selector finds.
  base::Result<v8::Local<v8::Value>> html(JsLock& js, const Arguments& arguments);
  // submitForm(options): sends the page's form (every field, repeated names included) to its
  // action with its method, through the client that made this response.
  base::Result<v8::Local<v8::Value>> submit_form(JsLock& js, const Arguments& arguments);
  // clickLink(options): a GET of the first matching element's href, resolved against the page.
  base::Result<v8::Local<v8::Value>> click_link(JsLock& js, const Arguments& arguments);

  static void bind(ClassBuilder<ScriptResponse>& builder);

 private:
  // The parsed page, made by the first HTML method that needs it.
  base::Result<std::shared_ptr<const html::HtmlDocument>> html_document();

  vexa::http::HttpResponse m_response;
  ResponseClient* m_client = nullptr;
  std::shared_ptr<const html::HtmlDocument> m_document;
  bool m_validated = false;
  std::optional<base::OrderedJson> m_json;
};

// The script's response object for a finished request. A body of response type "binary" becomes
// an ArrayBuffer, "text" a string, an absent body null. `client` sends the follow-up requests of
// submitForm and clickLink (none: they fail). Empty when the engine is terminating.
v8::MaybeLocal<v8::Object> make_response_object(JsLock& js, vexa::http::HttpResponse&& response,
                                                ResponseClient* client);

// The response of a request that could not be parsed: empty headers, cookies and body, with the
// error's message and code.
vexa::http::HttpResponse error_response(const net::NetworkError& error);

}  // namespace vexa::js::modules::http
