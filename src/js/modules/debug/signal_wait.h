#pragma once

#include "base/context.h"
#include "debug/one_shot_signal.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules {

// Waits until the signal is given or the context (when there is one) ends. A VU parks its fiber,
// so its worker runs other VUs meanwhile; a runtime that is not a VU's (the first initialisation
// on the caller's thread) waits on its thread. False when the VU is being terminated.
bool wait_for_signal(JsLock& js, debug::OneShotSignal& signal, const base::Context* context);

}  // namespace vexa::js::modules
