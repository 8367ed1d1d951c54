#pragma once

#include <string>

#include "base/logger.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

// Installs `console` (log, debug, info, warn, error): each call joins the text forms of its
// arguments with one blank and writes one line with the field source=console. Placeholders such
// as %s are not interpreted. The logger must outlive the runtime.
void install_console(JsLock& js, base::Logger& logger);

// The console's text form of one value: functions as "[object Function]", errors as "Name: message",
// objects and arrays written out with "[Circular]" for cycles.
std::string console_text(JsLock& js, v8::Local<v8::Value> value);

}  // namespace vexa::js
