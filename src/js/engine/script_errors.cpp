/*
 * Turns V8 exceptions into base::Error values whose positions point at original sources where a
 * source map covers them. Compile failures yield one position from the message. Runtime exceptions
 * yield a trace, taken from the first source that has one: captured frames, the exception's own
 * stack text, or the message's position.
 */
#include "js/engine/script_errors.h"

#include <fmt/format.h>

#include "js/engine/source_map.h"
#include "js/engine/source_map_registry.h"

namespace vexa::js {

namespace {

// "url:line:column" of a position, through the source map when there is one.
std::string position_text(const std::string& url, int line, int column, const SourceMap* source_map) {
  // A position the map does not cover falls through to the generated one; the URL is kept in both
  // cases.
  if (source_map != nullptr) {
    if (auto original = source_map->lookup(line, column)) {
      return fmt::format("{}:{}:{}", url, original->line, original->column);
    }
  }
  return fmt::format("{}:{}:{}", url, line, column);
}

}  // namespace

base::Error syntax_error_from(JsLock& js, const v8::TryCatch& try_catch, const SourceMap* source_map) {
  v8::HandleScope handle_scope(js.isolate);
  if (!try_catch.HasCaught()) return base::Error("the script could not be compiled");
  std::string message = js.text(try_catch.Exception());
  v8::Local<v8::Message> details = try_catch.Message();
  if (details.IsEmpty()) return base::Error(message);
  const std::string url = js.text(details->GetScriptResourceName());
  const int line = details->GetLineNumber(js.context).FromMaybe(0);
  const int column = details->GetStartColumn(js.context).FromMaybe(0) + 1;
  std::string where = position_text(url, line, column, source_map);
  return base::Error(fmt::format("{}\n\tat {}", message, where))
      .with_stack_trace(fmt::format("{}\n\tat {}", message, where));
}

base::Error script_exception_from(JsLock& js, const v8::TryCatch& try_catch, const SourceMapRegistry& source_maps) {
  // When nothing was caught both handles are empty, and the result is "unknown script error".
  return script_exception_from(js, try_catch.Exception(), try_catch.Message(), source_maps);
}

base::Error script_exception_from(JsLock& js, v8::Local<v8::Value> exception, v8::Local<v8::Message> message,
                                  const SourceMapRegistry& source_maps) {
  v8::HandleScope handle_scope(js.isolate);
  std::string text = exception.IsEmpty() ? std::string("unknown script error") : js.text(exception);
  std::string trace = text;
  v8::Local<v8::StackTrace> stack;
  if (!exception.IsEmpty()) stack = v8::Exception::GetStackTrace(exception);
  // A thrown value that carries no trace, such as a plain string, can still have one on its
  // message.
  if (stack.IsEmpty() && !message.IsEmpty()) stack = message->GetStackTrace();
  if (!stack.IsEmpty() && stack->GetFrameCount() > 0) {
    for (int index = 0; index < stack->GetFrameCount(); ++index) {
      v8::Local<v8::StackFrame> frame = stack->GetFrame(js.isolate, index);
      const std::string url = js.text(frame->GetScriptName());
      std::string function = js.text(frame->GetFunctionName());
      // Looked up per frame, since one stack can cross several scripts. Frame columns already
      // count from 1, so nothing is added.
      auto map = source_maps.find(url);
      std::string where = position_text(url, frame->GetLineNumber(), frame->GetColumn(), map.get());
      // A nameless frame gives "at app.js:3:7", a named one "at f (app.js:3:7)".
      trace += function.empty() || function == "undefined" ? fmt::format("\n\tat {}", where)
                                                           : fmt::format("\n\tat {} ({})", function, where);
    }
  } else if (!exception.IsEmpty() && exception->IsObject()) {
    // No captured frames (the exception never went uncaught): the engine's own stack text still
    // names the lines.
    v8::Local<v8::Value> stack_text;
    if (exception.As<v8::Object>()->Get(js.context, js.string("stack")).ToLocal(&stack_text) &&
        stack_text->IsString()) {
      // Replaces the trace instead of extending it, because V8's stack text normally opens with
      // the message itself. Its positions do not pass through the source maps.
      trace = js.text(stack_text);
    }
  } else if (!message.IsEmpty()) {
    const std::string url = js.text(message->GetScriptResourceName());
    auto map = source_maps.find(url);
    trace += "\n\tat " + position_text(url, message->GetLineNumber(js.context).FromMaybe(0),
                                       message->GetStartColumn(js.context).FromMaybe(0) + 1, map.get());
  }
  // Only the trace carries positions here, whereas syntax_error_from puts the position in the
  // message too.
  return base::Error(text).with_stack_trace(trace);
}

}  // namespace vexa::js
