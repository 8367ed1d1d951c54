#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "js/engine/js_lock.h"

namespace vexa::js::modules::crypto {

// Lower-case hex text of the bytes.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// A digest as the named output encoding gives it to scripts: "hex", "base64", "base64url",
// "base64rawurl" (texts) or "binary" (an ArrayBuffer). Any other name fails with
// "invalid output encoding: %s".
base::Result<v8::Local<v8::Value>> encode_digest(JsLock& js, std::span<const std::uint8_t> digest,
                                                 std::string_view encoding);

}  // namespace vexa::js::modules::crypto
