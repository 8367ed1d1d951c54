#pragma once

#include <openssl/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "js/modules/webcrypto/operation.h"

namespace vexa::js::modules::webcrypto {

// JSON Web Keys: the members every key type shares, base64url members, and the way a JWK goes
// between the script and the work that reads or writes it.

std::string base64url(std::span<const std::uint8_t> bytes);

// A member holding base64url bytes; missing or malformed fails with a DataError naming it.
Outcome<Bytes> jwk_bytes(const nlohmann::json& jwk, std::string_view member);
bool jwk_has(const nlohmann::json& jwk, std::string_view member);

// The checks shared by every import: `kty`, `alg` when given, `ext` against the extractable
// flag asked for, and `key_ops` against the usages asked for; DataErrors.
Outcome<void> check_jwk(const nlohmann::json& jwk, std::string_view kty, std::string_view expected_alg,
                        const KeyRequest& request);

// `kty`, `ext` and `key_ops` of an exported key.
nlohmann::json jwk_common(const KeyData& key, std::string_view kty);

// The script's JWK object as JSON, read in the VU's thread (JSON.stringify); not an object fails
// with a TypeError.
Outcome<nlohmann::json> jwk_from_value(JsLock& js, v8::Local<v8::Value> value);
// The JWK as a plain script object; empty when the engine failed.
v8::MaybeLocal<v8::Value> jwk_to_value(JsLock& js, const nlohmann::json& jwk);

// Big-endian unsigned numbers of a JWK, and the fixed-width form of EC coordinates.
struct BignumFree {
  void operator()(BIGNUM* number) const;
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
Bignum bignum_from(std::span<const std::uint8_t> bytes);
Bytes bignum_bytes(const BIGNUM* number, std::size_t width = 0);

}  // namespace vexa::js::modules::webcrypto
