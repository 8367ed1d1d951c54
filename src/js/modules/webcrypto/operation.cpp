/*
 * Maps key format names to their enum values and back, and holds the format and usage failures
 * that the algorithms share. Names match exactly, in lower case, and an unknown one gives no value
 * instead of an error.
 */
#include "js/modules/webcrypto/operation.h"

namespace vexa::js::modules::webcrypto {

std::optional<KeyFormat> key_format(std::string_view name) {
  if (name == "raw") return KeyFormat::raw;
  if (name == "spki") return KeyFormat::spki;
  if (name == "pkcs8") return KeyFormat::pkcs8;
  if (name == "jwk") return KeyFormat::jwk;
  return std::nullopt;
}

std::string_view key_format_name(KeyFormat format) {
  switch (format) {
    case KeyFormat::raw: return "raw";
    case KeyFormat::spki: return "spki";
    case KeyFormat::pkcs8: return "pkcs8";
    case KeyFormat::jwk: return "jwk";
  }
  return "";
}

std::unexpected<WebCryptoError> unsupported_format(KeyFormat format) {
  return not_supported("unsupported key format " + std::string(key_format_name(format)));
}

Outcome<void> check_usages(const KeyUsages& requested, const KeyUsages& allowed) {
  // An empty request passes here; the importers call require_usages separately.
  for (KeyUsage usage : requested) {
    if (!has_usage(allowed, usage)) return syntax_error("invalid key usage: " + std::string(key_usage_name(usage)));
  }
  return {};
}

}  // namespace vexa::js::modules::webcrypto
