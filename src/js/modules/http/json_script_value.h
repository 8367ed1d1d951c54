#pragma once

#include "base/json.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::http {

// The script value of a JSON value (objects keep their key order); empty when the engine is terminating.
v8::MaybeLocal<v8::Value> json_to_script_value(JsLock& js, const base::OrderedJson& value);

}  // namespace vexa::js::modules::http
