#pragma once

#include <optional>

#include "js/modules/webcrypto/operation.h"

namespace vexa::js::modules::webcrypto {

// HMAC keys (generation, "raw" and "jwk" import and export) and signatures over them.

Outcome<Job> generate_hmac_key(JsLock& js, const NormalizedAlgorithm& algorithm, const KeyRequest& request);
Outcome<Job> import_hmac_key(JsLock& js, const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                             const KeyRequest& request);
Outcome<Output> export_hmac_key(const KeyData& key, KeyFormat format);
// Signs the data, or, with a signature given, verifies it.
Job hmac_sign(KeyHandle key, Bytes data, std::optional<Bytes> signature);

}  // namespace vexa::js::modules::webcrypto
