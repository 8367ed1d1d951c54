#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "js/engine/js_lock.h"

namespace vexa::js::modules {

// The deepest level a capture line shows: the top-level value is at 0.
inline constexpr int k_capture_max_depth = 3;

struct SerializedCapture {
  // Set when the value was turned into JSON.
  std::optional<nlohmann::json> value;
  // Set when the value holds a number JSON cannot carry (NaN, an infinity): the encoder's message.
  std::string encode_error;
};

// The capture rules: undefined and null are null, functions "[Function]", errors {"error": text},
// ArrayBuffers {"byteLength", "type"}, objects deeper than the maximum "[MaxDepth]", a real cycle
// "[Circular]", arrays by index, other objects by own enumerable string key. Empty when the
// script threw on the way (a getter); the exception is then pending.
std::optional<SerializedCapture> serialize_capture(JsLock& js, v8::Local<v8::Value> value, int max_depth);

// One capture line: compact JSON with sorted keys, "<", ">" and "&" escaped, and a line feed.
// Every text in the record passes through `redact` first.
std::string capture_line_text(nlohmann::json record, const std::function<std::string(std::string_view)>& redact);

}  // namespace vexa::js::modules
