#pragma once

#include <openssl/types.h>

#include <string_view>

#include "js/modules/webcrypto/operation.h"

namespace vexa::js::modules::webcrypto {

// What the EC and RSA families share: DER encodings, key pairs split by usage, and EVP_PKEY
// building from OpenSSL parameters.

// The key in "spki" (public keys) or "pkcs8" (private keys) DER; the other type fails with an
// InvalidAccessError.
Outcome<Bytes> der_of(const KeyData& key, KeyFormat format);
// A key parsed from "spki" or "pkcs8" DER, checked to be of the OpenSSL key type; DataErrors.
Outcome<std::shared_ptr<EVP_PKEY>> key_from_der(const Bytes& der, KeyFormat format, std::string_view key_type);

struct PairUsages {
  KeyUsages public_usages;
  KeyUsages private_usages;
};
// Checks the requested usages against both halves and gives each half its own; the private half must
// keep at least one.
Outcome<KeyPair> make_key_pair(std::shared_ptr<EVP_PKEY> pkey, const KeyAlgorithm& algorithm, const KeyRequest& request,
                               const PairUsages& allowed);
// The usages a single imported key may have, by its type.
Outcome<KeyHandle> make_single_key(std::shared_ptr<EVP_PKEY> pkey, KeyType type, const KeyAlgorithm& algorithm,
                                   const KeyRequest& request, const PairUsages& allowed);

std::shared_ptr<EVP_PKEY> share_pkey(EVP_PKEY* pkey);

struct ParamBuildFree {
  void operator()(OSSL_PARAM_BLD* build) const;
};
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree>;
// EVP_PKEY_fromdata of a key type ("EC", "RSA"); selection is EVP_PKEY_PUBLIC_KEY or EVP_PKEY_KEYPAIR.
Outcome<std::shared_ptr<EVP_PKEY>> key_from_parameters(std::string_view key_type, OSSL_PARAM_BLD* build, int selection);

}  // namespace vexa::js::modules::webcrypto
