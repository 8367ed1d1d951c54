/*
 * Gives scripts random data from the operating system's entropy source, either written straight
 * into their own typed array or formatted as a UUID. Both calls turn a failed read into a thrown
 * OperationError and hand the failure on to their caller.
 */
#include "js/modules/webcrypto/random_values.h"

#include <array>
#include <cstdint>
#include <span>

#include "base/message_format.h"
#include "js/engine/module_helpers.h"
#include "js/modules/webcrypto/web_crypto_error.h"

namespace vexa::js::modules::webcrypto {

namespace {

// Floating-point arrays, BigInt arrays and DataView are left out and so get the TypeMismatchError.
bool is_integer_array(v8::Local<v8::Value> value) {
  return value->IsInt8Array() || value->IsUint8Array() || value->IsUint8ClampedArray() || value->IsInt16Array() ||
         value->IsUint16Array() || value->IsInt32Array() || value->IsUint32Array();
}

}  // namespace

base::Result<v8::Local<v8::Value>> get_random_values(JsLock& js, const Arguments& arguments) {
  v8::Local<v8::Value> value = arguments.at(0);
  if (!is_integer_array(value)) {
    return base::fail(
        throw_web_crypto_error(js, {"TypeMismatchError", "typedArray parameter isn't a TypedArray instance"}));
  }
  auto array = value.As<v8::TypedArray>();
  // The limit counts elements, not bytes: a Uint32Array of 65536 elements passes and has 262144
  // bytes filled.
  if (array->Length() > static_cast<std::size_t>(k_max_random_values)) {
    return base::fail(throw_web_crypto_error(
        js, {"QuotaExceededError",
             base::format_message("typedArray parameter is too big; maximum length is %d", k_max_random_values)}));
  }
  if (array->ByteLength() > 0) {
    // The array may be a view into a larger buffer, so writing starts at its byte offset and
    // covers its own bytes alone.
    auto* start = static_cast<std::uint8_t*>(array->Buffer()->GetBackingStore()->Data()) + array->ByteOffset();
    if (auto filled = read_os_entropy({start, array->ByteLength()}); !filled) {
      return base::fail(throw_web_crypto_error(
          js, {"OperationError", base::format_message("could not read random bytes: %w", filled.error())}));
    }
  }
  return value;
}

base::Result<std::string> random_uuid(JsLock& js) {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = read_os_entropy(bytes); !filled) {
    return base::fail(throw_web_crypto_error(
        js, {"OperationError", base::format_message("could not read random bytes: %w", filled.error())}));
  }
  // Version 4 and the RFC 4122 variant.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // Keeps the low six bits and sets the top two to 10, so 0xff becomes 0xbf and the fourth group
  // starts with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  constexpr char k_digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // dashes, the 36 reserved above.
    if (index == 4 || index == 6 || index == 8 || index == 10) text.push_back('-');
    text.push_back(k_digits[bytes[index] >> 4]);
    text.push_back(k_digits[bytes[index] & 0x0f]);
  }
  return text;
}

}  // namespace vexa::js::modules::webcrypto
