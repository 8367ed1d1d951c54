#pragma once

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

class SourceMap;
class SourceMapRegistry;

// The engine's syntax error, naming the file, line and column of the user's source.
base::Error syntax_error_from(JsLock& js, const v8::TryCatch& try_catch, const SourceMap* source_map);

// A script exception as an error whose stack trace shows the user's lines; exit codes are the caller's.
base::Error script_exception_from(JsLock& js, const v8::TryCatch& try_catch, const SourceMapRegistry& source_maps);
base::Error script_exception_from(JsLock& js, v8::Local<v8::Value> exception, v8::Local<v8::Message> message,
                                  const SourceMapRegistry& source_maps);

}  // namespace vexa::js
