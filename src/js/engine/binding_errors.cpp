/*
 * Carries failures across the border between C++ and the script engine in both directions.
 * script_exception_error turns a caught exception into a base::Error and has the isolate's
 * IsolateBindings remember the script value; throw_error later finds that value by the error's
 * text and raises it again, or makes a new script Error.
 */
#include "js/engine/binding_errors.h"

#include "js/engine/binding_registry.h"

namespace vexa::js {

namespace {
constexpr std::string_view k_exception_pending = "a script exception is pending";
}  // namespace

base::Error exception_pending() { return base::Error(std::string(k_exception_pending)); }

bool is_exception_pending(const base::Error& error) {
  // Errors made from script exceptions always carry a stack trace, so a script cannot forge this one.
  return error.message() == k_exception_pending && error.kind() == base::ErrorKind::generic &&
         error.stack_trace().empty() && error.cause() == nullptr;
}

void throw_error(JsLock& js, const base::Error& error) {
  // A second throw would replace the exception that is already pending, so both cases leave the
  // engine's state alone.
  if (js.isolate->IsExecutionTerminating() || is_exception_pending(error)) return;
  if (!error.stack_trace().empty()) {
    // find is used because an isolate without bindings must still be able to throw. A value no
    // longer remembered falls through to a new Error that carries just the message.
    if (IsolateBindings* bindings = IsolateBindings::find(js.isolate)) {
      v8::Local<v8::Value> original = bindings->script_exception_for(error);
      if (!original.IsEmpty()) {
        js.isolate->ThrowException(original);
        return;
      }
    }
  }
  js.isolate->ThrowException(v8::Exception::Error(js.string(error.message())));
}

void throw_type_error(JsLock& js, std::string_view message) {
  if (js.isolate->IsExecutionTerminating()) return;
  js.isolate->ThrowException(v8::Exception::TypeError(js.string(message)));
}

base::Error script_exception_error(JsLock& js, const v8::TryCatch& try_catch) {
  v8::Local<v8::Value> exception = try_catch.Exception();
  std::string message = exception.IsEmpty() ? std::string("script execution was terminated") : js.text(exception);
  // The message stands in when there is no stack text. After throw 42 the trace is therefore "42"
  // and not empty, and throw_error, which skips the lookup for an empty trace, can still find the
  // value.
  std::string stack_trace = message;
  v8::Local<v8::Value> stack;
  if (try_catch.StackTrace(js.context).ToLocal(&stack) && stack->IsString()) stack_trace = js.text(stack);
  base::Error error = base::Error(std::move(message)).with_stack_trace(std::move(stack_trace));
  if (!exception.IsEmpty()) {
    if (IsolateBindings* bindings = IsolateBindings::find(js.isolate)) {
      bindings->remember_script_exception(exception, error);
    }
  }
  return error;
}

std::string_view js_type_name(v8::Local<v8::Value> value) {
  if (value->IsUndefined()) return "undefined";
  if (value->IsNull()) return "null";
  if (value->IsBoolean()) return "boolean";
  if (value->IsNumber()) return "number";
  if (value->IsBigInt()) return "bigint";
  if (value->IsString()) return "string";
  if (value->IsSymbol()) return "symbol";
  if (value->IsFunction()) return "function";
  if (value->IsArray()) return "array";
  return "object";
}

}  // namespace vexa::js
