#pragma once

#include <optional>
#include <string_view>

#include "js/modules/webcrypto/operation.h"

namespace vexa::js::modules::webcrypto {

// ECDSA and ECDH on the curves P-256, P-384 and P-521: key pairs, "raw" (public keys), "spki",
// "pkcs8" and "jwk", signatures as r followed by s, and ECDH's shared secret.

bool is_ec(std::string_view name);

Outcome<Job> generate_ec_key(JsLock& js, const NormalizedAlgorithm& algorithm, const KeyRequest& request);
Outcome<Job> import_ec_key(JsLock& js, const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                           const KeyRequest& request);
Outcome<Output> export_ec_key(const KeyData& key, KeyFormat format);
// Signs the data, or, with a signature given, verifies it.
Outcome<Job> ecdsa_sign(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle key, Bytes data,
                        std::optional<Bytes> signature);
// The first `length_bits` of the shared secret with the algorithm's `public` key; all of it without a length.
Outcome<Job> ecdh_derive_bits(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle base,
                              std::optional<int> length_bits);

}  // namespace vexa::js::modules::webcrypto
