#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "js/modules/webcrypto/crypto_key.h"

namespace vexa::js::modules::webcrypto {

// What an operation's background work gives back: bytes (an ArrayBuffer), a verification's
// answer, a key, a key pair, or an exported JWK.
using Output = std::variant<Bytes, bool, KeyHandle, KeyPair, nlohmann::json>;
// The work of one operation, holding copies of everything it uses; it runs off the VU's thread.
using Job = std::function<Outcome<Output>()>;

enum class Direction : std::uint8_t { encrypt, decrypt };

enum class KeyFormat : std::uint8_t { raw, spki, pkcs8, jwk };
std::optional<KeyFormat> key_format(std::string_view name);
std::string_view key_format_name(KeyFormat format);
// "unsupported key format NAME", a NotSupportedError.
std::unexpected<WebCryptoError> unsupported_format(KeyFormat format);

// What importKey, generateKey and deriveKey were asked to make: every usage is a known one, not yet
// checked against what the algorithm allows.
struct KeyRequest {
  bool extractable = false;
  KeyUsages usages;
};

// Key material for importKey: bytes, or a JWK document.
using KeyInput = std::variant<Bytes, nlohmann::json>;

// Fails with "invalid key usage: NAME" for the first usage outside `allowed`.
Outcome<void> check_usages(const KeyUsages& requested, const KeyUsages& allowed);

}  // namespace vexa::js::modules::webcrypto
