#pragma once

#include <functional>

#include "js/modules/webcrypto/operation.h"

namespace vexa::js::modules::webcrypto {

// PBKDF2: a password imported as a non-extractable "raw" key, and the bits derived from it.

Outcome<Job> import_pbkdf2_key(const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                               const KeyRequest& request);

// Reads `hash`, `salt` and `iterations` now; the returned work derives `length_bits` bits.
using BitsJob = std::function<Outcome<Bytes>()>;
Outcome<BitsJob> pbkdf2_bits(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle base, int length_bits);

}  // namespace vexa::js::modules::webcrypto
