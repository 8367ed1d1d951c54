#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "grpc/grpc_connection.h"
#include "js/engine/js_lock.h"
#include "metrics/tags_and_meta.h"

namespace vexa::js::modules::grpc {

// The `tls` connect param.
struct TlsParams {
  std::string cert;
  std::string key;
  std::string password;
  std::vector<std::string> cacerts;
};

struct ConnectParams {
  bool plaintext = false;
  bool reflect = false;
  vexa::grpc::Metadata reflect_metadata;
  base::Duration timeout = std::chrono::seconds(60);
  int max_receive_size = 0;
  int max_send_size = 0;
  std::string authority;
  std::optional<TlsParams> tls;
};

struct CallParams {
  vexa::grpc::Metadata metadata;
  // The VU's tags and metadata with the call's own tags on top.
  metrics::TagsAndMeta tags_and_meta;
  // Zero when not given.
  base::Duration timeout{0};
  bool discard_response_message = false;
};

// Undefined or null give the defaults. Failures are the bare reasons; callers wrap them.
base::Result<ConnectParams> read_connect_params(JsLock& js, v8::Local<v8::Value> params);
base::Result<CallParams> read_call_params(JsLock& js, v8::Local<v8::Value> params, metrics::TagsAndMeta current);
// A metadata object: keys lower-cased, "-bin" keys with byte values, others with texts.
base::Result<vexa::grpc::Metadata> read_metadata(JsLock& js, v8::Local<v8::Value> value);

// A value as a source-like literal that shows its kind, for messages about wrong params.
std::string source_like_text(JsLock& js, v8::Local<v8::Value> value);

// The failure wrapped as "<context>: <reason>", or passed on untouched while a script exception is
// pending.
base::Error wrapped_error(std::string_view context, const base::Error& reason);

}  // namespace vexa::js::modules::grpc
