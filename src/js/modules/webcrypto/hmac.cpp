/*
 * Makes, imports and exports HMAC keys, and computes or checks MACs with them. Generation and
 * import work in two steps: algorithm parameters and usages are read and checked first, while the
 * script engine is at hand, and the returned Job then does the rest without touching it. Both Jobs
 * end in the same key builder, so a generated and an imported key have the same form. Signing and
 * verifying share one computation and differ in what is done with the finished MAC.
 */
#include "js/modules/webcrypto/hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "js/engine/module_helpers.h"
#include "js/modules/webcrypto/jwk.h"

namespace vexa::js::modules::webcrypto {

namespace {

const KeyUsages k_usages{KeyUsage::sign, KeyUsage::verify};

// The length is kept in bits next to the secret because the two need not agree: a generated key of
// 9 bits holds 2 bytes.
KeyHandle hmac_key(const HashAlgorithm* hash, int length_bits, Bytes secret, const KeyRequest& request) {
  auto key = std::make_shared<KeyData>();
  key->type = KeyType::secret;
  key->extractable = request.extractable;
  key->usages = request.usages;
  key->algorithm.name = "HMAC";
  key->algorithm.hash = hash;
  key->algorithm.length = length_bits;
  key->secret = std::move(secret);
  return key;
}

// Import compares this with the JWK's alg and export writes it, so both must go through here;
// digits of 256 give HS256.
std::string jwk_algorithm(const HashAlgorithm* hash) { return "HS" + std::string(hash->jwk_digits); }

}  // namespace

Outcome<Job> generate_hmac_key(JsLock& js, const NormalizedAlgorithm& algorithm, const KeyRequest& request) {
  auto hash = hash_parameter(js, algorithm);
  if (!hash) return std::unexpected(hash.error());
  // Without a length parameter the key is as long as the hash's block.
  int length = (*hash)->block_bits;
  v8::Local<v8::Value> given = optional_parameter(js, algorithm, "length");
  if (!given->IsUndefined()) {
    double number = 0;
    if (!given->NumberValue(js.context).To(&number))
      return syntax_error("could not get length from algorithm parameter");
    if (number == 0) return operation_error("algorithm's length cannot be 0");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // before the cast to int.
    if (!(number > 0 && number <= 65536)) return operation_error("invalid key length");
    length = static_cast<int>(number);
  }
  if (auto allowed = check_usages(request.usages, k_usages); !allowed) return std::unexpected(allowed.error());
  if (auto usable = require_usages(KeyType::secret, request.usages); !usable) return std::unexpected(usable.error());
  return Job([hash = *hash, length, request]() -> Outcome<Output> {
    // Rounds up to whole bytes: 256 bits take 32 bytes, 9 bits take 2.
    Bytes secret(static_cast<std::size_t>((length + 7) / 8));
    if (auto filled = read_os_entropy(secret); !filled) return operation_error(filled.error().message());
    return Output(hmac_key(hash, length, std::move(secret), request));
  });
}

Outcome<Job> import_hmac_key(JsLock& js, const NormalizedAlgorithm& algorithm, KeyFormat format, KeyInput input,
                             const KeyRequest& request) {
  // Later steps rely on this: with the other formats gone, the Job treats whatever is not jwk as
  // raw bytes.
  if (format != KeyFormat::raw && format != KeyFormat::jwk) return unsupported_format(format);
  auto hash = hash_parameter(js, algorithm);
  if (!hash) return std::unexpected(hash.error());
  std::optional<double> length;
  v8::Local<v8::Value> given = optional_parameter(js, algorithm, "length");
  if (!given->IsUndefined()) {
    double number = 0;
    if (!given->NumberValue(js.context).To(&number))
      return syntax_error("could not get length from algorithm parameter");
    length = number;
  }
  if (auto allowed = check_usages(request.usages, k_usages); !allowed) return std::unexpected(allowed.error());
  if (auto usable = require_usages(KeyType::secret, request.usages); !usable) return std::unexpected(usable.error());
  // The length can be compared only in the Job, since the size of a JWK's secret is known once its
  // k member has been decoded.
  return Job([hash = *hash, length, format, input = std::move(input), request]() -> Outcome<Output> {
    Bytes secret;
    if (format == KeyFormat::jwk) {
      const auto& jwk = std::get<nlohmann::json>(input);
      if (auto checked = check_jwk(jwk, "oct", jwk_algorithm(hash), request); !checked) {
        return std::unexpected(checked.error());
      }
      auto decoded = jwk_bytes(jwk, "k");
      if (!decoded) return std::unexpected(decoded.error());
      secret = std::move(*decoded);
    } else {
      secret = std::get<Bytes>(input);
    }
    if (length && *length == 0) return data_error("key length cannot be 0");
    if (secret.empty()) return data_error("key length cannot be 0");
    const double data_bits = static_cast<double>(secret.size() * 8);
    // A given length must match exactly: a 32-byte secret accepts 256 and refuses 250. NaN differs
    // from every number, so it is refused here too.
    if (length && *length != data_bits) {
      return data_error("key length cannot be different from the length of the imported data");
    }
    return Output(hmac_key(hash, static_cast<int>(data_bits), std::move(secret), request));
  });
}

Outcome<Output> export_hmac_key(const KeyData& key, KeyFormat format) {
  if (format == KeyFormat::raw) return Output(key.secret);
  if (format != KeyFormat::jwk) return unsupported_format(format);
  nlohmann::json jwk = jwk_common(key, "oct");
  jwk["k"] = base64url(key.secret);
  jwk["alg"] = jwk_algorithm(key.algorithm.hash);
  return Output(std::move(jwk));
}

Job hmac_sign(KeyHandle key, Bytes data, std::optional<Bytes> signature) {
  return [key = std::move(key), data = std::move(data), signature = std::move(signature)]() -> Outcome<Output> {
    // The buffer has room for the largest digest OpenSSL offers; it is cut to the size HMAC
    // reports before use.
    Bytes mac(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (HMAC(key->algorithm.hash->digest(), key->secret.data(), static_cast<int>(key->secret.size()), data.data(),
             data.size(), mac.data(), &size) == nullptr) {
      return operation_error("could not compute the HMAC");
    }
    mac.resize(size);
    if (!signature) return Output(std::move(mac));
    // The sizes are compared first because CRYPTO_memcmp reads mac.size() bytes from both sides.
    // Its running time does not depend on where the bytes differ. A mismatch is the answer false,
    // not an error.
    return Output(signature->size() == mac.size() && CRYPTO_memcmp(signature->data(), mac.data(), mac.size()) == 0);
  };
}

}  // namespace vexa::js::modules::webcrypto
