#pragma once

#include <string>

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::http {

// The client a response's follow-up requests (submitForm, clickLink) go through: the one that
// made the response, with its VU's options, jar and transport. It lives as long as the VU's
// module system, so as long as any script that can call a response's methods.
class ResponseClient {
 public:
  virtual ~ResponseClient() = default;
  // A request as http.request(method, url, body, params) makes it: the script's response object.
  virtual base::Result<v8::Local<v8::Value>> send(JsLock& js, std::string method, v8::Local<v8::Value> url,
                                                  v8::Local<v8::Value> body, v8::Local<v8::Value> params) = 0;
};

}  // namespace vexa::js::modules::http
