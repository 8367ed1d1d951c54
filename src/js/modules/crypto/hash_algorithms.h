#pragma once

#include <openssl/types.h>

#include <string_view>

#include "base/error.h"

namespace vexa::js::modules::crypto {

// The digest a script's algorithm name selects ("md4" ... "ripemd160"), fetched once per process
// from a library context of its own with OpenSSL's default and legacy providers, so that MD4 and
// RIPEMD-160 work without changing what the rest of the process uses. A name not in the table fails
// with "invalid algorithm: %s"; a known one that the library cannot give fails saying why.
base::Result<const EVP_MD*> find_hash_algorithm(std::string_view name);

// The HMAC implementation of that same library context.
base::Result<EVP_MAC*> hmac_algorithm();

}  // namespace vexa::js::modules::crypto
