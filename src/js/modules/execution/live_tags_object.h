#pragma once

#include "js/engine/js_lock.h"
#include "js/engine/module.h"

namespace vexa::js::modules {

// Which part of the VU's tags a live object reads and writes.
enum class LiveTagsPart { tags, metadata };

// A script object over the VU's current tags or metadata: reading a property reads the tag,
// writing stores a text, boolean or number as text, `in`, `delete` and key listing work on the
// live set. Each access goes through the VU state's tag lock; the VU must outlive the object.
// Empty when the engine made nothing (the script is being terminated).
v8::MaybeLocal<v8::Object> new_live_tags_object(JsLock& js, VU& vu, LiveTagsPart part);

}  // namespace vexa::js::modules
