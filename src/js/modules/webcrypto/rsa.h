#pragma once

#include <optional>
#include <string_view>

#include "js/modules/webcrypto/operation.h"

namespace vexa::js::modules::webcrypto {

// RSASSA-PKCS1-v1_5, RSA-PSS and RSA-OAEP: key pairs, "spki", "pkcs8" and "jwk", signatures and
// OAEP encryption.

bool is_rsa(std::string_view name);

Outcome<Job> generate_rsa_key(JsLock& js, const NormalizedAlgorithm& algorithm, const KeyRequest& request);
Outcome<Job> import_rsa_key(JsLock& js, const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                            const KeyRequest& request);
Outcome<Output> export_rsa_key(const KeyData& key, KeyFormat format);
// Signs the data, or, with a signature given, verifies it.
Outcome<Job> rsa_sign(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle key, Bytes data,
                      std::optional<Bytes> signature);
Outcome<Job> rsa_oaep_cipher(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle key, Bytes data,
                             Direction direction);

}  // namespace vexa::js::modules::webcrypto
