#pragma once

#include <chrono>

#include "js/engine/js_lock.h"
#include "js/engine/vu_fiber.h"

namespace vexa::js {

// Parks the VU of `js` for the duration on its worker's steady timer; other VUs run meanwhile.
ParkResult sleep_for(JsLock& js, std::chrono::nanoseconds duration);

// Parks the VU of `js` behind the tasks already queued on its worker: lets other VUs run.
ParkResult yield_now(JsLock& js);

}  // namespace vexa::js
