#pragma once

#include <chrono>

#include "base/context.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules {

// Waits for the duration or until the context ends, whichever comes first. A VU parks its fiber
// (other VUs run meanwhile); a runtime that is not a VU's, such as the first initialisation on
// the caller's thread, waits on that thread.
void sleep_until_done(JsLock& js, const base::Context& context, std::chrono::nanoseconds duration);

}  // namespace vexa::js::modules
