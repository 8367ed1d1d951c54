#pragma once

#include <string>

#include "base/error.h"
#include "grpc/grpc_connection.h"
#include "grpc/proto_definitions.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::grpc {

// The request as JSON text, with every number that JSON cannot hold (NaN, the infinities) written
// as the text the proto3 JSON mapping reads for floating-point fields.
base::Result<std::string> request_json(JsLock& js, v8::Local<v8::Value> request);

// The script's response of a finished unary call: message, error, headers, trailers, status.
base::Result<v8::Local<v8::Value>> invoke_response_value(JsLock& js, const vexa::grpc::ProtoDefinitions& definitions,
                                                         const vexa::grpc::MethodInfo& method,
                                                         const vexa::grpc::CallOutcome& outcome, bool discard_message);

// Metadata as an object of lists of values.
base::Result<v8::Local<v8::Object>> metadata_object(JsLock& js, const vexa::grpc::Metadata& metadata);

// JSON text read back as a plain script value.
base::Result<v8::Local<v8::Value>> parsed_json(JsLock& js, const std::string& json);

}  // namespace vexa::js::modules::grpc
