#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/event_bus.h"
#include "js/engine/js_lock.h"

namespace vexa::js {

// Emits the event on the bus from a VU and parks the VU until every subscriber called its done,
// or the context ended (then "context is done before all '%s' events were processed"). A full
// subscriber queue parks the VU too, never its worker thread. Call it only when the bus has
// subscribers of the type: the event is built by the caller.
base::Status emit_and_wait_in_vu(JsLock& js, base::EventBus& bus, base::Event event, const base::Context& context);

}  // namespace vexa::js
