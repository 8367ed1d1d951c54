#pragma once

#include <string_view>

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

// The failure a binding returns when an engine call gave nothing (an empty MaybeLocal, a Nothing):
// a script exception, or the termination, is already on its way, and nothing more is thrown for it.
base::Error exception_pending();
bool is_exception_pending(const base::Error& error);

// Raises an error in the running script. An error made from a script exception by
// script_exception_error in this isolate re-raises the script's own value unchanged; any other error
// becomes a script Error carrying its message. Does nothing while the script is being terminated
// or for exception_pending(). The caller returns to the script engine right after.
void throw_error(JsLock& js, const base::Error& error);
// Raises a TypeError (wrong argument types and receivers).
void throw_type_error(JsLock& js, std::string_view message);

// The caught script exception as an error: the message is the exception's text, the stack trace the
// script's. Throwing the error again with throw_error re-raises the very same script value.
base::Error script_exception_error(JsLock& js, const v8::TryCatch& try_catch);

// The script-facing type name of a value for "invalid type %T" messages: "undefined", "null",
// "boolean", "number", "bigint", "string", "symbol", "function", "array" or "object".
std::string_view js_type_name(v8::Local<v8::Value> value);

}  // namespace vexa::js
