#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "config/options.h"
#include "http/http_request.h"
#include "js/engine/js_lock.h"
#include "metrics/tags_and_meta.h"
#include "net/network_error.h"

namespace vexa::js::modules::http {

// What a request starts from before its arguments are read: the VU's options, tags, jar and
// context, and the client's response callback.
struct RequestDefaults {
  const config::Options* options = nullptr;
  metrics::TagsAndMeta tags_and_meta;
  std::shared_ptr<vexa::http::CookieJar> vu_jar;
  std::optional<vexa::http::ExpectedStatuses> response_callback;
  base::Context context = base::Context::background();
  std::uint64_t vu_id = 0;
  std::int64_t iteration = 0;
};

// Builds a request from a script's method, URL, body and params. A failure carries code 1020 for
// a bad URL and code 0 for everything else. When a script getter throws on the way, the failure
// is returned and the exception is left pending: callers check with a v8::TryCatch.
std::expected<vexa::http::HttpRequest, net::NetworkError> parse_request(JsLock& js, const RequestDefaults& defaults,
                                                                        std::string method, v8::Local<v8::Value> url,
                                                                        v8::Local<v8::Value> body,
                                                                        v8::Local<v8::Value> params);

}  // namespace vexa::js::modules::http
