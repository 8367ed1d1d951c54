#pragma once

#include <string>

#include "base/error.h"
#include "js/engine/binding_arguments.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::webcrypto {

// The most elements getRandomValues fills in one call.
inline constexpr int k_max_random_values = 65536;

// Fills an integer typed array with random bits from the operating system's source and returns it;
// other values, and arrays that are too long, throw.
base::Result<v8::Local<v8::Value>> get_random_values(JsLock& js, const Arguments& arguments);

// A version-4 UUID from the same source, in its 36-character lower-case form.
base::Result<std::string> random_uuid(JsLock& js);

}  // namespace vexa::js::modules::webcrypto
