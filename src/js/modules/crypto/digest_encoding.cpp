/*
 * Turns raw digest bytes into the script value that a named output encoding asks for. A constant
 * table maps the name to a form and, for the base64 family, to its variant; encode_digest finds
 * the entry and converts accordingly. lower_hex does the hex form and can also be called on its
 * own.
 */
#include "js/modules/crypto/digest_encoding.h"

#include <vector>

#include "base/base64.h"
#include "base/message_format.h"
#include "js/engine/binding_convert.h"

namespace vexa::js::modules::crypto {

namespace {

enum class DigestForm : std::uint8_t { hex, base64, binary };

// The variant matters only for the base64 form; the other entries leave it at its default. For a
// 32-byte digest, padded base64 has 44 characters and the unpadded form 43.
struct NamedEncoding {
  std::string_view name;
  DigestForm form;
  base::Base64Variant variant;
};

constexpr NamedEncoding k_encodings[] = {
    {"hex", DigestForm::hex, {}},
    {"base64", DigestForm::base64, {.url_safe = false, .padded = true}},
    {"base64url", DigestForm::base64, {.url_safe = true, .padded = true}},
    {"base64rawurl", DigestForm::base64, {.url_safe = true, .padded = false}},
    {"binary", DigestForm::binary, {}},
};

}  // namespace

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // High half first: 0xAF gives 10 and 15, written "af".
    text += k_digits[byte >> 4];
    text += k_digits[byte & 0x0f];
  }
  return text;
}

base::Result<v8::Local<v8::Value>> encode_digest(JsLock& js, std::span<const std::uint8_t> digest,
                                                 std::string_view encoding) {
  for (const NamedEncoding& entry : k_encodings) {
    // The match is exact and case-sensitive, so "HEX" or an empty name reaches the error after the
    // loop.
    if (entry.name != encoding) continue;
    v8::MaybeLocal<v8::Value> made;
    switch (entry.form) {
      case DigestForm::hex: made = to_js(js, lower_hex(digest)); break;
      case DigestForm::base64: made = to_js(js, base::encode_base64(digest, entry.variant)); break;
      case DigestForm::binary: made = to_js(js, std::vector<std::uint8_t>(digest.begin(), digest.end())); break;
    }
    v8::Local<v8::Value> value;
    // An empty handle means the engine failed to make the value, so the error refers to its
    // pending exception instead of carrying a new message.
    if (!made.ToLocal(&value)) return base::fail(exception_pending());
    return value;
  }
  return base::fail(base::format_message("invalid output encoding: %s", encoding));
}

}  // namespace vexa::js::modules::crypto
