#pragma once

#include <string>
#include <string_view>

#include "js/modules/webcrypto/operation.h"

namespace vexa::js::modules::webcrypto {

// AES-CBC, AES-CTR and AES-GCM encryption, and key generation, import and export for those and
// AES-KW (which has no encryption of its own here).

bool is_aes(std::string_view name);

// Reads the mode's parameters now; the returned work encrypts or decrypts the copied data.
Outcome<Job> aes_cipher(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle key, Bytes data,
                        Direction direction);
Outcome<Job> generate_aes_key(JsLock& js, const NormalizedAlgorithm& algorithm, const KeyRequest& request);
Outcome<Job> import_aes_key(const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                            const KeyRequest& request);
// A key of the named AES algorithm from raw bytes (16, 24 or 32 of them), as import and deriveKey make it.
Outcome<KeyHandle> aes_key_from_bytes(const std::string& name, Bytes bytes, const KeyRequest& request);
Outcome<Output> export_aes_key(const KeyData& key, KeyFormat format);

// The `length` of an AES algorithm that deriveKey should derive.
Outcome<int> aes_derived_length(JsLock& js, const NormalizedAlgorithm& algorithm);

}  // namespace vexa::js::modules::webcrypto
