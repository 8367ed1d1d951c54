/*
 * Wraps a password as a PBKDF2 key and derives bits from it. Import checks the request at once and
 * builds the key in its Job. Derivation reads its parameters from the script first and returns
 * work that holds its own copies along with a handle to the key, so it needs no engine access when
 * it runs.
 */
#include "js/modules/webcrypto/pbkdf2.h"

#include <openssl/evp.h>

namespace vexa::js::modules::webcrypto {

namespace {
const KeyUsages k_usages{KeyUsage::derive_key, KeyUsage::derive_bits};
}

Outcome<Job> import_pbkdf2_key(const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                               const KeyRequest& request) {
  // Must come before the std::get below, which throws unless the input holds bytes.
  if (format != KeyFormat::raw) return unsupported_format(format);
  if (request.extractable) return syntax_error("invalid value for param extractable ");
  if (auto allowed = check_usages(request.usages, k_usages); !allowed) return std::unexpected(allowed.error());
  if (auto usable = require_usages(KeyType::secret, request.usages); !usable) return std::unexpected(usable.error());
  return Job([name = algorithm.name, password = std::get<Bytes>(std::move(input)), request]() -> Outcome<Output> {
    auto key = std::make_shared<KeyData>();
    key->type = KeyType::secret;
    key->extractable = false;
    key->usages = request.usages;
    key->algorithm.name = name;
    key->secret = password;
    return Output(KeyHandle(std::move(key)));
  });
}

Outcome<BitsJob> pbkdf2_bits(JsLock& js, const NormalizedAlgorithm& algorithm, KeyHandle base, int length_bits) {
  auto hash = hash_parameter(js, algorithm);
  if (!hash) return std::unexpected(hash.error());
  auto salt = bytes_parameter(js, algorithm, "salt");
  if (!salt) return std::unexpected(salt.error());
  auto iterations = number_parameter(js, algorithm, "iterations");
  if (!iterations) return std::unexpected(iterations.error());
  if (*iterations == 0) return operation_error("number of iterations can't be 0");
  // OpenSSL takes the count as an int, hence the upper bound; the negated form also refuses NaN.
  if (!(*iterations > 0 && *iterations <= 2147483647.0)) return operation_error("invalid number of iterations");
  // The output is made of whole bytes: 256 bits give 32, while 20 bits are refused instead of
  // being rounded.
  if (length_bits % 8 != 0) return operation_error("provided length of key must be a multiple of 8");
  return BitsJob([hash = *hash, salt = std::move(*salt), iterations = static_cast<int>(*iterations),
                  base = std::move(base), length_bits]() -> Outcome<Bytes> {
    Bytes derived(static_cast<std::size_t>(length_bits) / 8);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(base->secret.data()), static_cast<int>(base->secret.size()),
                          salt.data(), static_cast<int>(salt.size()), iterations, hash->digest(),
                          static_cast<int>(derived.size()), derived.data()) != 1) {
      return operation_error("could not derive the bits");
    }
    return derived;
  });
}

}  // namespace vexa::js::modules::webcrypto
